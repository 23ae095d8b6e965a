// SPDX-License-Identifier: MIT
// Using a Vault item: the host hands over the value only at the moment it is
// copied or pasted (asking for the password first when the Vault is locked),
// and the page passes it straight to the shell's secret copy, which keeps it
// out of clipboard histories and clears it after a while. The value is never
// kept here.
import { copySecret, rpc } from "../kit/bridge";
import { L, Lf } from "../kit/l10n";
import { askPassword } from "./seams";

export interface UseOptions {
  paste: boolean;
  /** A card's field: `number`, `cvv`, `expiry` or `name`. */
  field?: string;
  what?: "card" | "secret";
}

export type Say = (message: string) => void;

/** @pageText */
const kCardReason = "Enter your Vault password to paste this card.";
/** @pageText */
const kSecretReason = "Enter your Vault password to copy this secret.";
/** @pageText */
const kStayedLocked = "The Vault stayed locked";
/** @pageText */
const kCopied = "Copied, clears in 60 s";

/**
 * The name a copied field is announced with.
 * @pageText
 */
export function fieldTitle(field: string): string {
  switch (field) {
    case "number":
      return "Number";
    case "cvv":
      return "CVV";
    case "expiry":
      return "Expiry";
    case "name":
      return "Name";
    default:
      return "Field";
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Copies or pastes the item `id` (or one field of a card); true once the value went to the shell. */
export async function useVault(id: string, options: UseOptions, say: Say): Promise<boolean> {
  const ask = () => rpc<unknown>("vaultUse", options.field ? { id, field: options.field } : { id });
  let answer = await ask();
  if (isRecord(answer) && answer.locked === true) {
    if (!(await askPassword(options.what === "card" ? kCardReason : kSecretReason))) return false;
    answer = await ask();
  }
  if (isRecord(answer) && typeof answer.failure === "string") {
    say(answer.failure);
    return false;
  }
  if (!isRecord(answer) || typeof answer.text !== "string") {
    say(kStayedLocked);
    return false;
  }
  await copySecret(answer.text, options.paste);
  if (!options.paste) say(options.field ? Lf("%@ copied, clears in 60 s", L(fieldTitle(options.field))) : kCopied);
  return true;
}

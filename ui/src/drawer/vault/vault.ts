// SPDX-License-Identifier: MIT
// The Vault's tab and dialogs. Using a Vault item: the host hands over the value only at the moment it is
// copied or pasted (asking for the password first when the Vault is locked),
// and the page passes it straight to the shell's secret copy, which keeps it
// out of clipboard histories and clears it after a while. The value is never
// kept here.
import { button, el, ownText } from "../../kit/dom";
import { copySecret, rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { showMenu, type MenuItem } from "../../kit/menu";
import { closePanel, frame, onClose, own as ownKeys } from "../../kit/panel";
import { note } from "../../kit/toast";
import { drawer, type VaultEntry, type VaultState } from "../base/state";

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

// --- The Vault's dialogs and its tab ------------------------------------

function isTrue(value: unknown): boolean {
  return value === true;
}

function problemLine(): HTMLElement {
  const line = el("div", "vault-problem");
  line.setAttribute("role", "alert");
  return line;
}

interface Field {
  row: HTMLElement;
  input: HTMLInputElement;
}

/**
 * A labelled password field with its eye button.
 * @param label @pageText
 */
function passwordField(label: string, hint: "current-password" | "new-password"): Field {
  const row = el("label", "vault-field");
  row.append(el("span", "vault-label", label));
  const wrap = el("span", "vault-input-wrap");
  const input = el("input", "vault-input");
  input.type = "password";
  input.spellcheck = false;
  input.autocomplete = hint;
  const eye = el("button", "vault-eye");
  eye.type = "button";
  eye.title = "Show password";
  eye.innerHTML = icon("eye");
  eye.addEventListener("click", () => {
    const shown = input.type === "text";
    input.type = shown ? "password" : "text";
    eye.title = shown ? "Show password" : "Hide password";
    input.focus();
  });
  wrap.append(input, eye);
  row.append(wrap);
  return { row, input };
}

function foot(...buttons: HTMLButtonElement[]): HTMLElement {
  const row = el("div", "vault-foot");
  row.append(...buttons);
  return row;
}

/** The words for a wrong-password pause, with the seconds the host says are left (30 when it says none). */
function pauseWords(answer: unknown): string {
  const wait = isRecord(answer) && typeof answer.wait === "number" ? answer.wait : 30;
  return Lf("Too many wrong passwords. Try again in %@ seconds.", wait);
}

/** Sends `vault-unlocked` on this window. */
function unlocked(): void {
  globalThis.dispatchEvent(new Event("vault-unlocked"));
}

/**
 * Asks for the Vault password; true once the Vault opened, false when cancelled.
 * @param reason @pageText
 */
export function askPassword(reason: string): Promise<boolean> {
  return new Promise((settle) => {
    let settled = false;
    const end = (opened: boolean) => {
      if (settled) return;
      settled = true;
      if (opened) unlocked();
      settle(opened);
    };
    const { box, body } = frame("Unlock your Vault");
    box.classList.add("vault-panel");
    const field = passwordField("Vault password", "current-password");
    const problem = problemLine();
    const unlock = button("Unlock", () => void tryUnlock(), "primary");
    const cancel = button("Cancel", () => closePanel());
    const buttons = foot(cancel, unlock);
    body.append(el("p", "vault-lead", reason), field.row, problem, buttons);
    onClose(() => end(false));
    ownKeys((press) => {
      if (press.key === "Enter") {
        press.preventDefault();
        void tryUnlock();
      }
    });
    field.input.focus();

    async function tryUnlock(): Promise<void> {
      // One try at a time: a second Return while the first is out would count as a second wrong password.
      if (unlock.disabled) return;
      if (field.input.value === "") {
        field.input.focus();
        return;
      }
      unlock.disabled = true;
      problem.textContent = "";
      let answer: unknown = null;
      try {
        answer = await rpc<unknown>("vaultUnlock", { password: field.input.value });
      } catch {
        answer = null;
      }
      unlock.disabled = false;
      if (settled) return;
      const result = isRecord(answer) ? answer.result : null;
      if (result === "ok") {
        settled = true;
        closePanel();
        unlocked();
        settle(true);
        return;
      }
      field.input.select();
      if (result === "paused") {
        problem.textContent = pauseWords(answer);
      } else if (result === "none") {
        problem.textContent = "This Vault has no password yet.";
      } else {
        problem.textContent = "That is not the Vault password.";
      }
    }
  });
}

function codePoints(text: string): number {
  return [...text].length;
}

/** Sets the first Vault password, or changes it; true once saved. */
export function setPassword(change: boolean, say: Say): Promise<boolean> {
  return new Promise((settle) => {
    let settled = false;
    const { box, body } = frame(change ? "Change Vault password" : "Set a Vault password");
    box.classList.add("vault-panel");
    const current = change ? passwordField("Current password", "current-password") : null;
    const next = passwordField(change ? "New password" : "Password", "new-password");
    const again = passwordField("Type it again", "new-password");
    const problem = problemLine();
    const save = button(change ? "Change Password" : "Set Password", () => void trySave(), "primary");
    const cancel = button("Cancel", () => closePanel());
    body.append(
      el(
        "p",
        "vault-lead",
        change
          ? "Everything in the Vault stays as it is. Only the password that opens it changes."
          : "Cards and copied secrets are encrypted on this computer. Opening one asks for this password.",
      ),
    );
    if (current) body.append(current.row);
    body.append(
      next.row,
      again.row,
      el("p", "vault-hint", "At least 8 characters. If you forget it, the Vault cannot be opened, not even by Quillfern."),
      problem,
      foot(cancel, save),
    );
    onClose(() => {
      if (!settled) {
        settled = true;
        settle(false);
      }
    });
    ownKeys((press) => {
      if (press.key === "Enter") {
        press.preventDefault();
        void trySave();
      }
    });
    (current ?? next).input.focus();

    const done = () => {
      settled = true;
      closePanel();
      settle(true);
    };

    async function trySave(): Promise<void> {
      if (save.disabled) return;
      problem.textContent = "";
      if (codePoints(next.input.value) < 8) {
        problem.textContent = "Use at least 8 characters.";
        next.input.focus();
        return;
      }
      if (next.input.value !== again.input.value) {
        problem.textContent = "The two passwords are not the same.";
        again.input.focus();
        return;
      }
      save.disabled = true;
      try {
        if (current) {
          const answer = await rpc<unknown>("vaultChangePassword", { current: current.input.value, next: next.input.value });
          const result = isRecord(answer) ? answer.result : null;
          if (result !== "ok") {
            if (result === "wrong") problem.textContent = "The current password is not right.";
            else if (result === "paused") problem.textContent = pauseWords(answer);
            else if (result === "none") problem.textContent = "This Vault has no password yet.";
            else problem.textContent = "Use at least 8 characters.";
            current.input.focus();
            return;
          }
          say(L("Vault password changed"));
          done();
        } else {
          const answer = await rpc<unknown>("vaultSetUp", { password: next.input.value });
          if (!isRecord(answer) || answer.ok !== true) {
            problem.textContent =
              isRecord(answer) && typeof answer.failure === "string" ? answer.failure : L("The Vault could not be set up.");
            return;
          }
          say(L("Vault ready. Copied secrets go here now."));
          done();
        }
      } catch (error) {
        problem.textContent = error instanceof Error ? error.message : String(error);
      } finally {
        save.disabled = false;
      }
    }
  });
}

/** The card panel: its fields with copy buttons, its notes, Delete, Edit and Done. */
export async function showCard(entry: VaultEntry, say: Say, changed: () => void): Promise<void> {
  const ask = () => rpc<unknown>("vaultCard", { id: entry.id });
  let answer = await ask();
  if (isRecord(answer) && answer.locked === true) {
    if (!(await askPassword("Enter your Vault password to show this card."))) return;
    answer = await ask();
  }
  if (!isRecord(answer) || !isRecord(answer.card)) {
    say(isRecord(answer) && typeof answer.failure === "string" ? answer.failure : L(kStayedLocked));
    return;
  }
  const card = answer.card;
  const value = (key: string) => (typeof card[key] === "string" ? (card[key] as string) : "");
  const label = value("label");
  const { box, body } = frame(label || L("Card"));
  box.classList.add("vault-panel");
  if (label) box.querySelector(".panel-head")?.setAttribute("translate", "no");
  const fields: { key: string; title: string; mono: boolean }[] = [
    { key: "number", title: "Number", mono: true },
    { key: "name", title: "Name on card", mono: false },
    { key: "expiry", title: "Expiry", mono: false },
    { key: "cvv", title: "CVV", mono: true },
  ];
  for (const field of fields) {
    if (!value(field.key)) continue;
    const row = el("div", "vault-card-row");
    const words = el("div", "vault-card-words");
    words.append(el("div", "vault-label", field.title), ownText("div", field.mono ? "vault-value mono" : "vault-value", value(field.key)));
    const copy = el("button", "vault-icon-button");
    copy.type = "button";
    copy.title = Lf("Copy %@", L(field.title));
    copy.innerHTML = icon("copy");
    copy.addEventListener("click", () => void useVault(entry.id, { paste: false, field: field.key, what: "card" }, say));
    row.append(words, copy);
    body.append(row);
  }
  if (value("notes")) body.append(ownText("p", "vault-notes", value("notes")));
  const remove = button("Delete", () => void deleteItem(entry, say, changed), "danger");
  remove.classList.add("vault-left");
  const edit = button("Edit", () => void cardForm(say, changed, { id: entry.id, card }));
  const done = button("Done", () => closePanel(), "primary");
  body.append(foot(remove, edit, done));
  ownKeys(() => {});
  done.focus();
}

/**
 * One text field of the card form.
 * @param label @pageText
 * @param placeholder @pageText
 */
function cardField(label: string, placeholder: string, mono: boolean, numeric: boolean): Field & { title: HTMLElement } {
  const row = el("label", "vault-field");
  const title = el("span", "vault-label", label);
  const input = el("input", mono ? "vault-input mono" : "vault-input");
  input.placeholder = placeholder;
  input.spellcheck = false;
  input.autocomplete = "off";
  if (numeric) input.inputMode = "numeric";
  row.append(title, input);
  return { row, input, title };
}

function pair(left: HTMLElement, right: HTMLElement): HTMLElement {
  const row = el("div", "vault-pair");
  row.append(left, right);
  return row;
}

/** The Add card or Edit card form. */
export async function cardForm(say: Say, changed: () => void, editing?: { id: string; card: Record<string, unknown> }): Promise<void> {
  const status = await rpc<unknown>("vaultStatus").catch(() => null);
  if (!isRecord(status) || status.setUp !== true) {
    if (!(await setPassword(false, say))) return;
  }
  const { box, body } = frame(editing ? "Edit card" : "Add card");
  box.classList.add("vault-panel");
  const label = cardField("Label", "Personal, Work", false, false);
  const name = cardField("Name on card", "", false, false);
  const number = cardField("Card number", "1234 5678 9012 3456", true, true);
  const brand = ownText("span", "vault-brand", "");
  number.title.append(" ", brand);
  const expiry = cardField("Expiry", "MM/YY", true, true);
  const cvv = cardField("CVV", "Optional", true, true);
  cvv.input.type = "password";
  cvv.input.autocomplete = "off";
  const notes = cardField("Notes", "Optional", false, false);
  const value = (key: string) => (editing && typeof editing.card[key] === "string" ? (editing.card[key] as string) : "");
  label.input.value = value("label");
  name.input.value = value("name");
  number.input.value = value("number");
  expiry.input.value = value("expiry");
  cvv.input.value = value("cvv");
  notes.input.value = value("notes");
  const problem = problemLine();
  const save = button(editing ? "Save Card" : "Add Card", () => void trySave(), "primary");
  const cancel = button("Cancel", () => closePanel());
  body.append(
    pair(label.row, name.row),
    number.row,
    pair(expiry.row, cvv.row),
    notes.row,
    el("p", "vault-hint", "Encrypted on this computer. Showing it again asks for your Vault password."),
    problem,
    foot(cancel, save),
  );
  ownKeys((press) => {
    if (press.key === "Enter") {
      press.preventDefault();
      void trySave();
    }
  });
  label.input.focus();

  const format = async () => {
    const answer = await rpc<unknown>("vaultCardFormat", {
      number: number.input.value,
      expiry: expiry.input.value,
      cvv: cvv.input.value,
    }).catch(() => null);
    if (!isRecord(answer)) return;
    const formatted = isRecord(answer.number) ? answer.number : {};
    if (typeof formatted.text === "string" && formatted.text !== number.input.value) number.input.value = formatted.text;
    if (typeof answer.expiry === "string" && answer.expiry !== expiry.input.value) expiry.input.value = answer.expiry;
    if (typeof answer.cvv === "string" && answer.cvv !== cvv.input.value) cvv.input.value = answer.cvv;
    brand.textContent = typeof formatted.brand === "string" ? formatted.brand : "";
  };
  for (const input of [number.input, expiry.input, cvv.input]) input.addEventListener("input", () => void format());
  void format();

  async function trySave(): Promise<void> {
    if (save.disabled) return;
    save.disabled = true;
    problem.textContent = "";
    try {
      const card: Record<string, string> = {
        label: label.input.value,
        name: name.input.value,
        number: number.input.value,
        expiry: expiry.input.value,
        cvv: cvv.input.value,
        notes: notes.input.value,
      };
      const answer = await rpc<unknown>("vaultSaveCard", editing ? { id: editing.id, ...card } : card);
      if (isRecord(answer) && typeof answer.problem === "string") {
        problem.textContent = answer.problem;
        const at = { label, name, number, expiry, cvv, notes }[String(answer.field)];
        at?.input.focus();
        return;
      }
      if (isRecord(answer) && typeof answer.id === "string") {
        closePanel();
        say(L(editing ? "Card updated" : "Card added to the Vault"));
        changed();
      }
    } catch (error) {
      problem.textContent = error instanceof Error ? error.message : String(error);
    } finally {
      save.disabled = false;
    }
  }
}

/** Asks, then deletes the entry for good. */
export function deleteItem(entry: VaultEntry, say: Say, changed: () => void): Promise<void> {
  return new Promise((settle) => {
    const card = entry.kind === "card";
    const { box, body } = frame(card ? "Delete this card?" : "Delete this vaulted secret?");
    box.classList.add("vault-panel");
    const remove = button(
      "Delete",
      () => {
        void rpc("vaultDelete", { id: entry.id })
          .catch(() => {})
          .then(() => {
            closePanel();
            say(L(card ? "Card deleted" : "Deleted"));
            changed();
          });
      },
      "danger",
    );
    body.append(el("p", "vault-lead", "It is removed from the Vault for good."), foot(button("Cancel", () => closePanel()), remove));
    onClose(() => settle());
    ownKeys(() => {});
    remove.focus();
  });
}

/** Deletes the Vault entry `id` after asking, then runs `done`. */
export async function deleteVaultEntry(id: string, done: () => void): Promise<void> {
  const entry = drawer.vault?.entries.find((e) => e.id === id);
  if (entry) await deleteItem(entry, note, done);
}

/** What the tab's elements may ask of the drawer. */
export interface VaultHooks {
  select(index: number): void;
  use(index: number, paste: boolean): void;
  say: Say;
  changed(): void;
  openSettings(): void;
}

/** Whole seconds since an ISO time, rounded to the nearest; never below 0. */
export function captureAge(ts: string, now = Date.now()): string {
  const at = Date.parse(ts);
  if (Number.isNaN(at)) return L("just now");
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  if (seconds < 60) return L("just now");
  if (seconds < 3600) return Lf("%@m ago", Math.floor(seconds / 60));
  if (seconds < 86400) return Lf("%@h ago", Math.floor(seconds / 3600));
  return Lf("%@d ago", Math.floor(seconds / 86400));
}

/** What is left until an ISO time, in the largest fitting unit. */
export function timeLeft(expires: string, now = Date.now()): string {
  const minutes = Math.max(0, Math.round((Date.parse(expires) - now) / 60000));
  if (minutes < 60) return Lf("in %@ min", Math.max(1, minutes));
  if (minutes < 48 * 60) return Lf("in %@ h", Math.round(minutes / 60));
  return Lf("in %@ days", Math.round(minutes / 1440));
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/**
 * A button of the banner.
 * @param words @pageText
 */
function bannerAction(actions: HTMLElement, words: string, glyph: string | null, run: () => void, primary = false): void {
  const made = el("button", primary ? "panel-button primary" : "panel-button");
  made.type = "button";
  if (glyph) made.innerHTML = icon(glyph);
  made.append(el("span", "", words));
  made.addEventListener("click", run);
  actions.append(made);
}

/**
 * The banner's title and line.
 * @param title @pageText
 * @param line @pageText
 */
function bannerWords(words: HTMLElement, title: string, line: string): void {
  words.append(el("div", "vault-banner-title", title), el("div", "vault-banner-line", line));
}

function banner(status: Record<string, unknown>, hooks: VaultHooks): HTMLElement {
  const box = el("div", "vault-banner");
  const tile = el("div", "vault-lock");
  const open = isTrue(status.unlocked);
  tile.innerHTML = icon(open ? "lock-open" : "lock-fill");
  const words = el("div", "vault-banner-words");
  const actions = el("div", "vault-banner-actions");
  if (!isTrue(status.setUp)) {
    bannerWords(words, "Keep cards and secrets encrypted", "Set a Vault password. Copied keys, tokens and card numbers then go here instead of your history.");
    bannerAction(actions, "Set Password", null, () => void setPassword(false, hooks.say).then((saved) => saved && hooks.changed()), true);
  } else if (open) {
    bannerWords(words, "Unlocked", "It locks again when the drawer closes.");
    bannerAction(actions, "Lock", "lock-fill", () => void rpc("vaultLock").catch(() => {}).then(() => hooks.changed()));
  } else if (!isTrue(status.detection)) {
    bannerWords(words, "Locked", "Copied secrets are not being vaulted. Turn on Detect and vault secrets in Settings.");
    bannerAction(actions, "Settings", "gear", () => hooks.openSettings());
  } else {
    bannerWords(words, "Locked", "Opening a card or secret asks for your Vault password.");
  }
  if (isTrue(status.setUp)) bannerAction(actions, "Add Card", "plus", () => void cardForm(hooks.say, hooks.changed));
  box.append(tile, words, actions);
  return box;
}

function rowFor(entry: VaultEntry, index: number, hooks: VaultHooks): HTMLElement {
  const card = entry.kind === "card";
  const elsewhere = entry.elsewhere === true;
  const row = el("div", "card vault-row");
  row.setAttribute("role", "option");
  row.dataset.index = String(index);
  row.tabIndex = -1;
  const tile = el("div", "vault-tile");
  tile.innerHTML = icon(card ? "creditcard" : "key");
  const words = el("div", "vault-words");
  let title: string;
  let line: string;
  if (card) {
    title = text(entry.cardLabel) || L("Card");
    line = elsewhere ? L("Sealed on another device") : `${text(entry.brand)} \u00b7\u00b7 ${text(entry.last4)}`;
    row.setAttribute("aria-label", Lf("%@ card, %@ ending %@. Return pastes its number.", title, text(entry.brand), text(entry.last4)));
  } else {
    // A secret is named by the kind of secret the host found ("API key"), in the page's words.
    title = L(text(entry.label) || "Secret");
    const parts: string[] = [];
    if (elsewhere) parts.push(L("Sealed on another device"));
    else {
      if (text(entry.source)) parts.push(Lf("from %@", text(entry.source)));
      parts.push(captureAge(text(entry.ts)));
      if (text(entry.expires)) parts.push(Lf("deletes itself %@", timeLeft(text(entry.expires))));
    }
    line = parts.join(" \u00b7 ");
    row.setAttribute("aria-label", Lf("%@, vaulted. Return pastes it.", title));
  }
  const titleEl = ownText("div", "vault-title", title);
  if (!card || !text(entry.cardLabel)) titleEl.removeAttribute("translate");
  // A card's brand and last digits are its own; a secret's line is the page's words (its app a value of "from %@"), translated again at a switch.
  words.append(titleEl, card && !elsewhere ? ownText("div", "vault-line", line) : el("div", "vault-line", line));
  const actions = el("div", "vault-actions");
  const act = (glyph: string, name: string, run: () => void, danger = false) => {
    const made = el("button", danger ? "vault-icon-button danger" : "vault-icon-button");
    made.type = "button";
    made.title = name;
    made.innerHTML = icon(glyph);
    made.addEventListener("click", (click) => {
      click.stopPropagation();
      run();
    });
    actions.append(made);
  };
  if (!elsewhere) act("copy", card ? L("Copy number") : L("Copy"), () => hooks.use(index, false));
  if (card && !elsewhere) act("eye", L("Show card"), () => void showCard(entry, hooks.say, hooks.changed));
  act("trash", L("Delete"), () => void deleteItem(entry, hooks.say, hooks.changed), true);
  row.append(tile, words, actions);
  row.addEventListener("click", () => hooks.select(index));
  row.addEventListener("dblclick", () => hooks.use(index, true));
  row.addEventListener("contextmenu", (press) => {
    press.preventDefault();
    hooks.select(index);
    const items: MenuItem[] = [];
    if (!elsewhere) {
      items.push(
        { label: card ? "Paste number" : "Paste", glyph: "paste", keys: "Return", action: () => hooks.use(index, true) },
        { label: card ? "Copy number" : "Copy", glyph: "copy", keys: "Ctrl Return", action: () => hooks.use(index, false) },
      );
      if (card) {
        items.push(
          { label: "Copy CVV", action: () => void useVault(entry.id, { paste: false, field: "cvv", what: "card" }, hooks.say) },
          { label: "Show card", action: () => void showCard(entry, hooks.say, hooks.changed) },
        );
      }
      items.push("separator");
    }
    items.push({ label: "Delete", danger: true, glyph: "trash", action: () => void deleteItem(entry, hooks.say, hooks.changed) });
    showMenu({ left: press.clientX, top: press.clientY, bottom: press.clientY }, items);
  });
  return row;
}

/** The Vault tab's elements, in order: the banner, the cards, the captured secrets. */
export function vaultElements(status: Record<string, unknown>, entries: VaultEntry[], hooks: VaultHooks): HTMLElement[] {
  const out = [banner(status, hooks)];
  if (!isTrue(status.setUp)) return out;
  const cards = entries.filter((e) => e.kind === "card");
  const secrets = entries.filter((e) => e.kind === "secret");
  out.push(el("div", "vault-heading", cards.length ? `${L("Cards")} (${cards.length})` : L("Cards")));
  if (!cards.length) out.push(el("p", "vault-empty", "No cards yet. Everything you add is encrypted on this computer and needs your Vault password to open."));
  cards.forEach((entry, i) => out.push(rowFor(entry, i, hooks)));
  out.push(el("div", "vault-heading", secrets.length ? `${L("Captured secrets")} (${secrets.length})` : L("Captured secrets")));
  if (!secrets.length) out.push(el("p", "vault-empty", "Copied API keys, card numbers and password-shaped text are vaulted here automatically."));
  secrets.forEach((entry, i) => out.push(rowFor(entry, cards.length + i, hooks)));
  return out;
}

/** What the drawer hands the tab. */
export interface DrawHooks {
  select(index: number): void;
  reload(): void;
  note(message: string): void;
  openSettings?(): void;
}

/** Draws the Vault tab into the drawer's grid. */
export function drawVault(grid: HTMLElement, state: VaultState, selected: number, hooks: DrawHooks): void {
  const ordered = [...state.entries.filter((e) => e.kind === "card"), ...state.entries.filter((e) => e.kind === "secret")];
  const elements = vaultElements(state.status, state.entries, {
    select: hooks.select,
    use(index, paste) {
      const entry = ordered[index];
      if (!entry) return;
      if (entry.elsewhere === true) {
        hooks.note(L("Sealed on another device. Only that device can open it."));
        return;
      }
      const options = entry.kind === "card" ? { paste, field: "number", what: "card" as const } : { paste, what: "secret" as const };
      void useVault(entry.id, options, hooks.note).then((done) => done && !paste && hooks.reload());
    },
    say: hooks.note,
    changed: hooks.reload,
    openSettings: () => hooks.openSettings?.(),
  });
  grid.replaceChildren(...elements);
  grid.querySelectorAll<HTMLElement>(".vault-row").forEach((row) => row.classList.toggle("selected", Number(row.dataset.index) === selected));
}

// SPDX-License-Identifier: MIT
// A clip's whole text, which the panels read from the host.
import { rpc } from "../../kit/bridge";

/** The clip's text; null when the host has none for it or cannot answer. */
export async function contentOf(id: string): Promise<string | null> {
  try {
    const text = await rpc<unknown>("content", { id });
    return typeof text === "string" ? text : null;
  } catch {
    return null;
  }
}

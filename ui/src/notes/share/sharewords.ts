// SPDX-License-Identifier: MIT
// The words of the share sheets, apart from the sheets so they can be
// checked without a page: what each failure says, a link's name and kind,
// the list's order and the dates.
import { L, Lf, language } from "../../kit/l10n";

export type ShareFailure = "tooLarge" | "offline" | "busy" | "ended" | "refused";
export type ShareWork = "creating" | "updating" | "stopping";

export interface SharedLink {
  id: string;
  url: string;
  title: string;
  kind: "note" | "diagram" | "chart";
  source: string;
  expiresMs: number;
  updatedMs: number;
}

/** A shared copy's limit, as the messages write it. */
export const kShareLimit = "10 MB";
/** Days a link lasts. */
export const kShareDays = 60;

const kFailures: readonly string[] = ["tooLarge", "offline", "busy", "ended", "refused"];

/** A failure the host named, or `refused` for anything else (a request that failed outright too). */
export function failureOf(answer: unknown): ShareFailure {
  const failure = (answer as { failure?: unknown } | null)?.failure;
  return typeof failure === "string" && kFailures.includes(failure) ? (failure as ShareFailure) : "refused";
}

/** The sharing server's host name from a link or folder address; empty when it has none. */
export function serverName(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return "";
  }
}

/** What a failure says, for the work it ended and whether the subject is a diagram. */
export function shareMessage(failure: ShareFailure, work: ShareWork, diagram: boolean, server = ""): string {
  switch (failure) {
    case "tooLarge":
      return diagram
        ? Lf("This diagram is too large to share. A shared copy can be up to %@. Remove a few pictures and try again.", kShareLimit)
        : Lf("This note is too large to share. A shared copy can be up to %@. Remove a few pictures and try again.", kShareLimit);
    case "offline":
      return server
        ? Lf("The sharing server (%@) could not be reached. Check your connection and try again.", server)
        : L("The sharing server could not be reached. Check your connection and try again.");
    case "busy":
      return L("Too many links were made from this network in the last minute. Try again in a minute.");
    case "ended":
      return diagram
        ? L("This link has ended. Create a new one to share the diagram again.")
        : L("This link has ended. Create a new one to share the note again.");
    case "refused":
      if (work === "creating") return L("The link could not be made. Try again later.");
      if (work === "updating") return L("The link could not be updated. Try again later.");
      return L("The link could not be stopped. Try again later.");
  }
}

/** A link's name in the list: its title trimmed, or the untitled name of its kind. */
export function linkName(link: Pick<SharedLink, "title" | "kind">): string {
  const title = link.title.trim();
  if (title) return title;
  return link.kind === "diagram" ? L("Untitled Diagram") : L("Untitled Note");
}

/** The word for a link's kind. */
export function kindWord(kind: SharedLink["kind"]): string {
  if (kind === "diagram") return L("Diagram");
  if (kind === "chart") return L("Chart");
  return L("Note");
}

/** The icon of a link's kind. */
export function kindIcon(kind: SharedLink["kind"]): string {
  if (kind === "diagram") return "grid";
  if (kind === "chart") return "chart";
  return "doc";
}

/** The links most recently updated first. */
export function newestFirst(links: readonly SharedLink[]): SharedLink[] {
  return [...links].sort((a, b) => b.updatedMs - a.updatedMs);
}

function dated(ms: number, style: Intl.DateTimeFormatOptions): string {
  const when = new Date(ms);
  try {
    return when.toLocaleString(language() || undefined, style);
  } catch {
    return when.toLocaleString();
  }
}

/** "Ends %@" with the local date in the medium style. */
export function endsText(ms: number): string {
  return Lf("Ends %@", dated(ms, { dateStyle: "medium" }));
}

/** "Updated %@" with the medium date and the short time. */
export function updatedText(ms: number): string {
  return Lf("Updated %@", dated(ms, { dateStyle: "medium", timeStyle: "short" }));
}

/** A list row's second line: the kind's word and the end date. */
export function rowLine(link: SharedLink): string {
  return Lf("%@ · Ends %@", kindWord(link.kind), dated(link.expiresMs, { dateStyle: "medium" }));
}

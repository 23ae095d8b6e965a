// SPDX-License-Identifier: MIT
// The Share Link sheet (one note's link: make, copy, update, stop) and the
// Shared Links sheet (every link made here that has not ended). The host
// seals and uploads; these sheets only ask and show. A copied link holds its
// key, so it goes to the clipboard as a private copy the history never keeps.
import { copySecret, openUrl, rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { closePanel, frame, onClose, own } from "../../kit/panel";
import { play } from "../../kit/sounds";
import {
  endsText,
  failureOf,
  kShareDays,
  kindIcon,
  linkName,
  newestFirst,
  rowLine,
  serverName,
  shareMessage,
  updatedText,
  type ShareWork,
  type SharedLink,
} from "./sharewords";
import { el, sheetButton } from "../../kit/dom";

type Speak = (message: string) => void;

interface Preview {
  existing: SharedLink | null;
  secret: boolean;
  shareable: boolean;
  server?: string;
}

function progress(words: string): HTMLElement {
  const box = el("div", "share-working");
  const bar = el("div", "share-bar");
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-label", words);
  bar.append(el("div", "share-progress"));
  box.append(el("p", "share-text", words), bar);
  return box;
}

/** Copies a link as a private copy: it holds its key, so the history never keeps it. */
async function copyLink(url: string): Promise<void> {
  await copySecret(url, false);
}

/**
 * Opens the Share Link sheet for note `id`.
 * @param speak says a short message (a toast)
 * @param changed runs after each change of the link
 */
export async function shareSheet(id: string, diagram: boolean, speak: Speak, changed?: () => void): Promise<void> {
  let preview: Preview;
  try {
    preview = await rpc<Preview>("sharePreview", { id });
  } catch {
    preview = { existing: null, secret: false, shareable: false };
  }
  if (!preview?.shareable) {
    speak(diagram ? L("This diagram cannot be shared") : L("This note cannot be shared"));
    return;
  }
  const { box, body } = frame(L("Share Link"));
  box.classList.add("share-sheet");
  let link: SharedLink | null = preview.existing ?? null;
  let work: ShareWork | null = null;
  let asking = false;
  let warned = false;
  let failure = "";
  let open = true;
  onClose(() => {
    open = false;
  });

  const subject = diagram
    ? L("Anyone with the link can open this diagram in a browser.")
    : L("Anyone with the link can open this note in a browser.");
  const warning = diagram
    ? L("This diagram looks like it holds a password, a key or a card number. Anyone with the link can read it.")
    : L("This note looks like it holds a password, a key or a card number. Anyone with the link can read it.");

  const run = async (kind: ShareWork) => {
    work = kind;
    failure = "";
    draw();
    let answer: unknown;
    try {
      if (kind === "creating") answer = await rpc("shareCreate", { id });
      else if (kind === "updating") answer = await rpc("shareUpdate", { id: link?.id });
      else answer = await rpc("shareStop", { id: link?.id });
    } catch {
      answer = null;
    }
    work = null;
    const got = answer as { link?: SharedLink; stopped?: boolean } | null;
    if (got?.link) {
      const first = link === null;
      link = got.link;
      if (first) {
        await copyLink(link.url).catch(() => {});
        speak(L("Link copied"));
      } else {
        speak(L("Link updated"));
      }
    } else if (kind === "stopping" && got?.stopped === true) {
      link = null;
      asking = false;
      speak(L("Stopped sharing"));
    } else {
      const named = failureOf(answer);
      failure = shareMessage(named, kind, diagram, serverName(link?.url ?? preview.server ?? ""));
      if (named === "ended") {
        link = null;
        asking = false;
      }
    }
    changed?.();
    if (open) draw();
  };

  let primary: HTMLButtonElement | null = null;
  const draw = () => {
    // The button that had the focus, found again by its words when only they changed.
    const focused = document.activeElement instanceof HTMLButtonElement && box.contains(document.activeElement) ? document.activeElement.textContent : null;
    body.replaceChildren();
    body.append(el("p", "share-text", subject));
    if (link) {
      const row = el("div", "share-link-row");
      const field = el("input", "share-link");
      field.readOnly = true;
      field.value = link.url;
      field.spellcheck = false;
      field.translate = false;
      field.setAttribute("aria-label", L("Link"));
      field.addEventListener("focus", () => field.select());
      const url = link.url;
      const copy = el("button", "share-icon-button");
      copy.type = "button";
      copy.title = L("Copy Link");
      copy.setAttribute("aria-label", L("Copy Link"));
      copy.innerHTML = icon("copy");
      copy.addEventListener("click", () => {
        void copyLink(url).then(() => speak(L("Copied")), () => {});
      });
      row.append(field, copy);
      body.append(row, el("p", "share-small", endsText(link.expiresMs)), el("p", "share-small", updatedText(link.updatedMs)));
    } else {
      body.append(
        el("p", "share-small", L("It is encrypted on this computer before it leaves. The key is part of the link, so Quillfern cannot read it.")),
        el("p", "share-small", Lf("The link ends by itself after %@ days.", kShareDays)),
      );
    }
    if (work === null) {
      if (preview.secret) {
        const note = el("p", "share-warning", warning);
        if (!warned) note.setAttribute("role", "alert");
        warned = true;
        body.append(note);
      }
      if (failure) {
        const note = el("p", "share-failure", failure);
        note.setAttribute("role", "alert");
        body.append(note);
      }
    } else {
      body.append(progress(work === "stopping" ? L("Removing the shared copy") : L("Encrypting and uploading")));
    }
    if (asking) body.append(el("p", "share-text", L("Stop sharing this link? People who have it will no longer be able to open it.")));
    if (link && !asking && work !== "stopping") {
      const actions = el("div", "share-actions");
      const update = sheetButton(L("Update Link"), "small", () => void run("updating"));
      update.title = L("Uploads a new copy to the same link.");
      const stop = sheetButton(L("Stop Sharing"), "small danger", () => {
        asking = true;
        draw();
      });
      update.disabled = stop.disabled = work !== null;
      actions.append(update, stop);
      body.append(actions);
    }
    const foot = el("div", "share-foot");
    let other: HTMLButtonElement;
    if (asking || work === "stopping") {
      other = sheetButton(L("Cancel"), "", () => {
        asking = false;
        draw();
      });
      primary = sheetButton(L("Stop Sharing"), "primary danger", () => void run("stopping"));
    } else if (link) {
      other = sheetButton(L("Done"), "", () => closePanel());
      const url = link.url;
      primary = sheetButton(L("Copy Link"), "primary", () => {
        void copyLink(url).then(() => speak(L("Copied")), () => {});
      });
    } else {
      other = sheetButton(L("Cancel"), "", () => closePanel());
      primary = sheetButton(preview.secret ? L("Create Link Anyway") : L("Create Link"), "primary", () => void run("creating"));
    }
    other.disabled = primary.disabled = work !== null;
    foot.append(other, primary);
    body.append(foot);
    const again = focused === null ? null : [...body.querySelectorAll("button")].find((b) => b.textContent === focused && !b.disabled);
    if (again) again.focus();
    else if (!primary.disabled) primary.focus();
  };

  own((press) => {
    if (press.key !== "Enter") return;
    if (document.activeElement instanceof HTMLButtonElement) return;
    if (primary && !primary.disabled) {
      press.preventDefault();
      primary.click();
    }
  });
  draw();
}

/**
 * Opens the Shared Links sheet.
 * @param speak says a short message (a toast)
 * @param opened receives a link's `source` when the person opens it
 */
export async function sharedLinksSheet(speak: Speak, opened: (source: string) => void): Promise<void> {
  const { box, body } = frame(L("Shared Links"));
  box.classList.add("share-list-sheet");
  const list = el("div", "share-list");
  const foot = el("div", "share-foot");
  const done = sheetButton(L("Done"), "primary", () => closePanel());
  foot.append(done);
  body.append(list, foot);
  let links: SharedLink[] = [];
  let asking: string | null = null;
  let stopping: string | null = null;

  const load = async () => {
    try {
      const answer = await rpc<SharedLink[]>("shareLinks", {});
      links = newestFirst(Array.isArray(answer) ? answer : []);
    } catch {
      links = [];
    }
  };

  const stop = async (link: SharedLink) => {
    stopping = link.id;
    asking = null;
    draw();
    let answer: unknown;
    try {
      answer = await rpc("shareStop", { id: link.id });
    } catch {
      answer = null;
    }
    stopping = null;
    if ((answer as { stopped?: boolean } | null)?.stopped === true || failureOf(answer) === "ended") {
      speak(L("Stopped sharing"));
    } else {
      speak(shareMessage(failureOf(answer), "stopping", link.kind === "diagram", serverName(link.url)));
    }
    await load();
    if (list.isConnected) draw();
  };

  const iconButton = (glyph: string, title: string, name: string, press: () => void, danger = false) => {
    const made = el("button", danger ? "share-icon-button danger" : "share-icon-button");
    made.type = "button";
    made.title = title;
    made.setAttribute("aria-label", `${title}: ${name}`);
    made.innerHTML = icon(glyph);
    made.addEventListener("click", press);
    return made;
  };

  const draw = () => {
    list.replaceChildren();
    if (links.length === 0) {
      list.append(el("p", "share-text", L("No shared links yet. Choose Share Link in a note's menu to make one.")));
      return;
    }
    for (const link of links) {
      const name = linkName(link);
      const row = el("div", "share-row");
      const tile = el("span", "share-tile");
      tile.innerHTML = icon(kindIcon(link.kind));
      row.append(tile);
      if (asking === link.id) {
        const words = el("div", "share-row-words");
        words.append(el("span", "share-row-line", L("Stop sharing this link? People who have it will no longer be able to open it.")));
        row.append(
          words,
          sheetButton(L("Cancel"), "small", () => {
            asking = null;
            draw();
          }),
          sheetButton(L("Stop Sharing"), "small primary danger", () => void stop(link)),
        );
      } else if (stopping === link.id) {
        const words = el("div", "share-row-words");
        const title = el("span", "share-row-name", name);
        title.translate = false;
        words.append(title, el("span", "share-row-line", L("Removing the shared copy")));
        row.append(words);
      } else {
        const openButton = el("button", "share-row-open");
        openButton.type = "button";
        openButton.title = L("Open the note");
        const title = el("span", "share-row-name", name);
        if (link.title.trim()) title.translate = false;
        openButton.append(title, el("span", "share-row-line", rowLine(link)));
        openButton.addEventListener("click", () => {
          closePanel();
          opened(link.source);
        });
        row.append(
          openButton,
          iconButton("copy", L("Copy Link"), name, () => {
            void copyLink(link.url).then(() => speak(L("Copied")), () => {});
          }),
          iconButton("arrow-up-forward", L("Open in Browser"), name, () => void openUrl(link.url).catch(() => {})),
          iconButton("xmark-circle", L("Stop Sharing"), name, () => {
            asking = link.id;
            draw();
          }, true),
        );
      }
      list.append(row);
    }
  };

  await load();
  if (!list.isConnected) return;
  draw();
  (list.querySelector<HTMLButtonElement>(".share-row-open") ?? done).focus();
}

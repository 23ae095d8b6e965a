// SPDX-License-Identifier: MIT
// Snippets: the editor that makes and changes them; using one (the host
// says what the snippet needs, the "Fill in" panel asks its fields with a
// live preview, and the host's finished text is handed to the caller's
// `deliver`: a paste for Return on a snippet row, the shell's typing over a
// keyword for an expansion; messages go to `note`); and the menu that
// imports and exports snippet files.
import { el } from "../../kit/dom";
import { pasteText, readClipboard, rpc } from "../../kit/bridge";
import { L, Lf } from "../../kit/l10n";
import { showMenu, type Anchor } from "../../kit/menu";
import { closePanel, frame, onClose, own } from "../../kit/panel";

/** One fill-in field as the host describes it. */
export interface Field {
  name: string;
  defaultValue: string;
  kind: "text" | "multiline" | "toggle" | "choice" | "date";
  options?: string[];
  format?: string;
}

export type Answers = Record<string, string>;
export type Note = (message: string) => void;
export type Deliver = (text: string) => Promise<void> | void;

/**
 * Why a snippet can't be used, in the user's words.
 * @pageText
 */
export function unusableText(reason: string): string {
  switch (reason) {
    case "missing":
      return "That snippet is gone.";
    case "velmoOnly":
      return "That snippet can't run here: it asks for a selection or runs a chain.";
    case "script":
      return "That snippet runs a script, which this system can't do.";
    case "ai":
      return "That snippet needs an AI feature this system doesn't have.";
    default:
      return "That snippet can't be used here.";
  }
}

/** @pageText */
const kNoText = "That snippet gave no text.";

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const kKinds = new Set(["text", "multiline", "toggle", "choice", "date"]);

/** The host's fields, each kept only when it is well formed. */
export function readFields(value: unknown): Field[] {
  if (!Array.isArray(value)) return [];
  const fields: Field[] = [];
  for (const item of value) {
    if (!isRecord(item) || typeof item.name !== "string" || !kKinds.has(String(item.kind))) continue;
    const field: Field = {
      name: item.name,
      defaultValue: typeof item.defaultValue === "string" ? item.defaultValue : "",
      kind: item.kind as Field["kind"],
    };
    if (Array.isArray(item.options)) field.options = item.options.filter((o): o is string => typeof o === "string");
    if (typeof item.format === "string") field.format = item.format;
    fields.push(field);
  }
  return fields;
}

/** The first answers: the host's where it gave a text, else the field's default. */
export function startAnswers(fields: readonly Field[], given: unknown): Answers {
  const answers: Answers = {};
  for (const field of fields) {
    const answer = isRecord(given) ? given[field.name] : undefined;
    answers[field.name] = typeof answer === "string" ? answer : field.defaultValue;
  }
  return answers;
}

/** A toggle's answer reads as ticked. */
export function ticked(answer: string | undefined): boolean {
  return answer === "true" || answer === "on";
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** Asks the host for the finished text and counts the use; throws when the host fails. */
async function finalText(id: string, answers: Answers, clipboard: string): Promise<string> {
  const answer = await rpc<unknown>("useSnippet", { id, answers, clipboard });
  return isRecord(answer) && typeof answer.text === "string" ? answer.text : "";
}

/** Hands a finished text on: an empty one is only noted. */
async function handOn(text: string, note: Note, deliver: Deliver): Promise<void> {
  if (text === "") note(kNoText);
  else await deliver(text);
}

/**
 * Uses the snippet `id`: its fill-in panel first when it has fields, then
 * the host's text goes to `deliver` (by default pasted as text). Resolves
 * once the use has ended, whether delivered, noted or cancelled.
 */
export async function useSnippet(id: string, note: Note, deliver: Deliver = (text) => pasteText(text)): Promise<void> {
  let start: unknown;
  try {
    start = await rpc<unknown>("startSnippet", { id });
  } catch {
    return; // The host could not say; nothing to tell the user that would help.
  }
  if (!isRecord(start)) return;
  if (typeof start.unusable === "string") {
    note(unusableText(start.unusable));
    return;
  }
  const clipboard = start.readsClipboard === true ? await readClipboard() : "";
  const fields = readFields(start.fields);
  if (fields.length === 0) {
    let text: string;
    try {
      text = await finalText(id, {}, clipboard);
    } catch (failure) {
      note(failureText(failure));
      return;
    }
    await handOn(text, note, deliver);
    return;
  }
  return fillIn(id, fields, startAnswers(fields, start.answers), clipboard, note, deliver);
}

// --- The "Fill in" panel ---

let fieldIds = 0;

/** One row of the panel, calling `changed` with each new answer. */
function fieldRow(field: Field, answer: string, changed: (answer: string) => void): { row: HTMLElement; input: HTMLElement } {
  const row = el("div", `fill-row fill-${field.kind}`);
  if (field.kind === "toggle") {
    const label = el("label", "fill-toggle");
    const box = el("input", "");
    box.type = "checkbox";
    box.checked = ticked(answer);
    box.addEventListener("change", () => changed(box.checked ? "true" : ""));
    const name = el("span", "fill-name");
    name.translate = false; // the user's own words
    name.textContent = field.name;
    label.append(box, name);
    row.append(label);
    return { row, input: box };
  }
  const label = el("label", "fill-name");
  label.translate = false; // the user's own words
  label.textContent = field.name;
  let input: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;
  if (field.kind === "choice") {
    const select = el("select", "fill-input");
    select.translate = false;
    const options = [...(field.options ?? [])];
    if (!options.includes(answer)) options.unshift(answer);
    for (const option of options) {
      const item = document.createElement("option");
      item.value = option;
      item.textContent = option;
      select.append(item);
    }
    select.value = answer;
    select.addEventListener("change", () => changed(select.value));
    input = select;
  } else {
    const text = field.kind === "multiline" ? el("textarea", "fill-input") : el("input", "fill-input");
    if (text instanceof HTMLInputElement) text.type = "text";
    else text.rows = 3;
    text.value = answer;
    text.spellcheck = false;
    if (field.kind === "date" && field.format) text.placeholder = field.format;
    text.addEventListener("input", () => changed(text.value));
    input = text;
  }
  const id = `fill-field-${++fieldIds}`;
  input.id = id;
  label.htmlFor = id;
  row.append(label, input);
  return { row, input };
}

function fillIn(id: string, fields: readonly Field[], start: Answers, clipboard: string, note: Note, deliver: Deliver): Promise<void> {
  return new Promise<void>((done, failed) => {
    const answers: Answers = { ...start };
    const { box, body } = frame("Fill in");
    box.classList.add("fill-in");
    let finishing = false;
    onClose(() => {
      if (!finishing) done(); // closed without Paste: nothing is used
    });

    const preview = el("pre", "fill-preview");
    preview.translate = false;
    const showPreview = () => {
      rpc<unknown>("expandSnippet", { id, answers: { ...answers }, clipboard })
        .then((text) => (typeof text === "string" ? text : ""))
        .catch(() => "")
        .then((text) => {
          preview.textContent = text;
        });
    };

    const inputs: HTMLElement[] = [];
    for (const field of fields) {
      const { row, input } = fieldRow(field, answers[field.name], (answer) => {
        answers[field.name] = answer;
        showPreview();
      });
      inputs.push(input);
      body.append(row);
    }

    const foot = el("div", "fill-foot");
    const hint = el("span", "fill-hint");
    hint.textContent = "Ctrl+Return pastes. Esc cancels.";
    const paste = el("button", "sheet-button primary");
    paste.type = "button";
    paste.textContent = "Paste";
    foot.append(hint, paste);
    body.append(preview, foot);

    const finish = async () => {
      if (finishing) return;
      finishing = true;
      paste.disabled = true;
      let text: string;
      try {
        text = await finalText(id, { ...answers }, clipboard);
      } catch (failure) {
        // The panel stays open with its answers, to try again or cancel.
        finishing = false;
        paste.disabled = false;
        note(failureText(failure));
        return;
      }
      closePanel();
      try {
        await handOn(text, note, deliver);
        done();
      } catch (failure) {
        failed(failure);
      }
    };
    paste.addEventListener("click", () => void finish());
    own((press) => {
      if (press.key === "Enter" && (press.ctrlKey || press.metaKey)) {
        press.preventDefault();
        void finish();
      }
    });
    showPreview();
    inputs[0]?.focus();
  });
}

// --- The snippet editor ---

/** A snippet as the editor holds it. */
interface Draft {
  name: string;
  keyword: string;
  group: string;
  body: string;
}

/**
 * What a save problem says in the editor's error line.
 * @pageText
 */
export function problemText(problem: string): string {
  switch (problem) {
    case "keywordTaken":
      return "Another snippet already has that keyword.";
    case "empty":
      return "Give the snippet a name and some text.";
    case "keywordInvalid":
      return "A keyword is one word: no spaces, at most 48 characters.";
    default:
      return "That didn't save. Try again.";
  }
}

async function readDraft(id: string | null, prefill?: { name: string; body: string }): Promise<Draft | null> {
  if (id === null) return { name: prefill?.name ?? "", keyword: "", group: "", body: prefill?.body ?? "" };
  const found = await rpc<unknown>("snippet", { id });
  if (!isRecord(found)) return null;
  const text = (key: string) => (typeof found[key] === "string" ? (found[key] as string) : "");
  return { name: text("name"), keyword: text("keyword"), group: text("group"), body: text("body") };
}

/**
 * Opens the editor on the snippet `id`, or on a new one (started from
 * `prefill` when given). Nothing is stored before Save; `done` runs after a
 * save. A snippet the host cannot give opens no editor.
 */
export async function openSnippetEditor(id: string | null, done: () => void, prefill?: { name: string; body: string }): Promise<void> {
  let draft: Draft | null;
  try {
    draft = await readDraft(id, prefill);
  } catch {
    return;
  }
  if (!draft) return;
  const { box, body } = frame(id === null ? "New snippet" : "Edit snippet");
  box.classList.add("snippet-editor");

  const line = (label: string, value: string, multi: boolean) => {
    const row = el("div", "fill-row");
    const name = el("label", "fill-name");
    name.textContent = label;
    const input = multi ? el("textarea", "fill-input") : el("input", "fill-input");
    if (input instanceof HTMLInputElement) input.type = "text";
    else input.rows = 6;
    input.value = value;
    input.spellcheck = false;
    input.translate = false; // the user's own words
    input.id = `snippet-field-${++fieldIds}`;
    name.htmlFor = input.id;
    row.append(name, input);
    body.append(row);
    return input;
  };
  const name = line(L("Name"), draft.name, false);
  const keyword = line(L("Keyword"), draft.keyword, false);
  const group = line(L("Group"), draft.group, false);
  const text = line(L("Text"), draft.body, true);
  name.classList.add("snippet-name-field");
  keyword.classList.add("snippet-keyword-field");
  group.classList.add("snippet-group-field");
  text.classList.add("snippet-text-field");

  const hint = el("div", "fill-hint");
  hint.textContent = "Fill-in fields look like {Name} or {Name=default}. Ctrl+Return saves. Esc cancels.";
  const error = el("div", "snippet-error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const foot = el("div", "fill-foot");
  const save = el("button", "sheet-button primary");
  save.type = "button";
  save.textContent = "Save";
  foot.append(el("span", ""), save);
  body.append(hint, error, foot);

  let saving = false;
  const submit = async () => {
    if (saving) return;
    saving = true;
    save.disabled = true;
    let problem: string | null = null;
    try {
      const params: Record<string, string> = { name: name.value, keyword: keyword.value, group: group.value, body: text.value };
      if (id !== null) params.id = id;
      const answer = await rpc<unknown>("saveSnippet", params);
      if (isRecord(answer) && typeof answer.problem === "string") problem = answer.problem;
      else if (!isRecord(answer) || typeof answer.id !== "string") problem = "";
    } catch (failure) {
      problem = failureText(failure);
    }
    saving = false;
    save.disabled = false;
    if (problem !== null) {
      error.textContent = L(problemText(problem));
      error.hidden = false;
      return;
    }
    closePanel();
    done();
  };
  save.addEventListener("click", () => void submit());
  own((press) => {
    if (press.key === "Enter" && (press.ctrlKey || press.metaKey)) {
      press.preventDefault();
      void submit();
    }
  });
  name.focus();
}

// --- Snippet files ---

/** An import source: what the host is told, the menu's words and the files offered. */
interface Source {
  source: string;
  /** @pageText */
  label: string;
  accept: string;
}

const kMaxFileBytes = 16 * 1024 * 1024;

const kSources: readonly Source[] = [
  { source: "quillFern", label: "From a Quillfern file", accept: ".json" },
  { source: "textExpander", label: "From TextExpander", accept: ".textexpander,.xml,.plist,.csv" },
  { source: "aText", label: "From aText", accept: ".csv" },
  { source: "raycast", label: "From Raycast", accept: ".json" },
];

/**
 * Standard Base64 of a file's bytes: the bytes become one binary string
 * first (in slices, so no call gets too many arguments), encoded once, so
 * the padding falls only at the end.
 */
export function base64Bytes(bytes: Uint8Array): string {
  const kSlice = 0x8000;
  let binary = "";
  for (let i = 0; i < bytes.length; i += kSlice) binary += String.fromCharCode(...bytes.subarray(i, i + kSlice));
  return btoa(binary);
}

/** Lets the user choose one file of the kinds in `accept`; null when none is chosen. */
function chooseFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.hidden = true;
    input.addEventListener("change", () => {
      resolve(input.files?.[0] ?? null);
      input.remove();
    });
    input.addEventListener("cancel", () => {
      resolve(null);
      input.remove();
    });
    document.body.append(input);
    input.click();
  });
}

/** The message after an import: what was added, what was already here, and what came without its keyword. */
export function importedText(answer: unknown): string {
  if (isRecord(answer) && answer.unreadable === true) return L("That file isn't one this app exported");
  const number = (key: string): number => (isRecord(answer) && typeof answer[key] === "number" ? (answer[key] as number) : 0);
  const added = number("added");
  const skipped = number("skipped");
  const unkeyed = number("unkeyed");
  const parts = [added === 1 ? L("Imported 1 snippet") : Lf("Imported %@ snippets", added)];
  if (unkeyed > 0) parts.push(unkeyed === 1 ? L("1 added without its keyword") : Lf("%@ added without their keywords", unkeyed));
  if (skipped > 0) parts.push(Lf("%@ already here, skipped", skipped));
  return parts.join(" · ");
}

/** The message after an export. */
export function exportedText(answer: unknown): string {
  const count = isRecord(answer) && typeof answer.count === "number" ? answer.count : 0;
  const path = isRecord(answer) && typeof answer.path === "string" ? answer.path : "";
  if (isRecord(answer) && answer.tooBig === true) {
    const most = typeof answer.maxSnippets === "number" ? answer.maxSnippets : 0;
    const megabytes = typeof answer.maxBytes === "number" ? Math.floor(answer.maxBytes / (1024 * 1024)) : 0;
    return Lf("Not exported: one file holds at most %@ snippets and %@ MB, so that it imports again", most.toLocaleString("en-US"), megabytes);
  }
  return count === 0 ? L("No snippets to export yet") : Lf("Exported %@ snippets to %@", count, path);
}

async function importFrom(source: Source, done: (message: string) => void): Promise<void> {
  const file = await chooseFile(source.accept);
  if (!file) return;
  // The host reads no file over this size (snippet_files.cpp): a bigger one is not read into the page either.
  if (file.size > kMaxFileBytes) {
    done(L("That file isn't one this app exported"));
    return;
  }
  try {
    const data = base64Bytes(new Uint8Array(await file.arrayBuffer()));
    done(importedText(await rpc<unknown>("importSnippetFile", { source: source.source, name: file.name, data })));
  } catch (failure) {
    done(failureText(failure));
  }
}

async function exportAll(done: (message: string) => void): Promise<void> {
  try {
    done(exportedText(await rpc<unknown>("exportSnippetFile", {})));
  } catch (failure) {
    done(failureText(failure));
  }
}

/** The Import and Export menu at `anchor`; `done` gets the message to show. */
export function snippetFilesMenu(anchor: Anchor, done: (message: string) => void): void {
  showMenu(
    anchor,
    [
      ...kSources.map((source) => ({ label: source.label, glyph: "tray-arrow-down", action: () => importFrom(source, done) })),
      "separator",
      { label: "Export snippets", glyph: "tray-arrow-up", action: () => exportAll(done) },
    ],
    "Snippets as files",
  );
}

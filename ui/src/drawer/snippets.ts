// SPDX-License-Identifier: MIT
// Using a snippet: the host says what the snippet needs, the "Fill in"
// panel asks its fields with a live preview, and the host's finished text is
// handed to the caller's `deliver` (a paste for Return on a snippet row, the
// shell's typing over a keyword for an expansion). Messages go to `note`.
import { pasteText, readClipboard, rpc } from "../kit/bridge";
import { closePanel, frame, onClose, own } from "../kit/panel";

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

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = className;
  return el;
}

let fieldIds = 0;

/** One row of the panel, calling `changed` with each new answer. */
function fieldRow(field: Field, answer: string, changed: (answer: string) => void): { row: HTMLElement; input: HTMLElement } {
  const row = element("div", `fill-row fill-${field.kind}`);
  if (field.kind === "toggle") {
    const label = element("label", "fill-toggle");
    const box = element("input", "");
    box.type = "checkbox";
    box.checked = ticked(answer);
    box.addEventListener("change", () => changed(box.checked ? "true" : ""));
    const name = element("span", "fill-name");
    name.translate = false; // the user's own words
    name.textContent = field.name;
    label.append(box, name);
    row.append(label);
    return { row, input: box };
  }
  const label = element("label", "fill-name");
  label.translate = false; // the user's own words
  label.textContent = field.name;
  let input: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;
  if (field.kind === "choice") {
    const select = element("select", "fill-input");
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
    const text = field.kind === "multiline" ? element("textarea", "fill-input") : element("input", "fill-input");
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

    const preview = element("pre", "fill-preview");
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

    const foot = element("div", "fill-foot");
    const hint = element("span", "fill-hint");
    hint.textContent = "Ctrl+Return pastes. Esc cancels.";
    const paste = element("button", "sheet-button primary");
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

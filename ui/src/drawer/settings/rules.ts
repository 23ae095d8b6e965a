// SPDX-License-Identifier: MIT
// The Rules page of Settings: the master switch, the rules in their run
// order with what each does as chips, the editor that takes the page's place
// while a rule is open, the tester and the ready-made rules. The host keeps,
// runs and counts the rules; the page shows, edits and orders them.
import { el, iconButton, sheetButton } from "../../kit/dom";
import { rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { showMenu, type MenuItem } from "../../kit/menu";
import { groupTitle, plainRow, setExplain, setNote, toggle, type Choice, type PageContext } from "./kit";

export interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  sourceContains: string;
  type: string;
  textContains: string;
  minLen: number;
  maxLen: number;
  pattern: string;
  skip: boolean;
  stripTrackers: boolean;
  transform: string;
  pin: boolean;
  burn: boolean;
  addToLabel: string;
  stopAfterMatch: boolean;
  extract: string;
  compressImage: boolean;
  expireMinutes: number;
}

export interface Starter extends Rule {
  category: string;
  blurb: string;
}

export interface RulesAnswer {
  enabled: boolean;
  rules: Rule[];
  /** `cut`: the copies the rule did nothing on because checking them took more than the host allows. */
  stats: Record<string, { count: number; last: number | null; cut?: number }>;
  starters: Starter[];
  categories: { id: string; title: string }[];
  transforms: string[];
  expiryChoices: number[];
  patternNames: Record<string, string>;
}

export interface TestAnswer {
  skip: boolean;
  rewritten: string | null;
  transform: string | null;
  pin: boolean;
  burn: boolean;
  labels: string[];
  expireMinutes: number;
  matched: string[];
}

export const BLANK: Readonly<Rule> = {
  id: "",
  name: "",
  enabled: true,
  sourceContains: "",
  type: "",
  textContains: "",
  minLen: 0,
  maxLen: 0,
  pattern: "",
  skip: false,
  stripTrackers: false,
  transform: "",
  pin: false,
  burn: false,
  addToLabel: "",
  stopAfterMatch: false,
  extract: "",
  compressImage: false,
  expireMinutes: 0,
};

/** The kinds of copy a rule may ask for, with their names. */
export const KINDS: readonly Choice[] = [
  { value: "", label: "Any type" },
  { value: "text", label: "Text" },
  { value: "url", label: "Link" },
  { value: "file", label: "File" },
  { value: "image", label: "Image" },
  { value: "json", label: "JSON" },
  { value: "long", label: "Long text" },
];

const kExtracts: readonly Choice[] = [
  { value: "", label: "The whole clip" },
  { value: "domain", label: "The first domain" },
  { value: "email", label: "The first email address" },
  { value: "number", label: "The first number" },
];

// --- What the page says about a rule ---

/** A number of minutes in words: whole days, else whole hours, else minutes. */
export function expiryTitle(minutes: number): string {
  if (minutes > 0 && minutes % 1440 === 0) return minutes === 1440 ? Lf("%@ day", 1) : Lf("%@ days", minutes / 1440);
  if (minutes > 0 && minutes % 60 === 0) return minutes === 60 ? Lf("%@ hour", 1) : Lf("%@ hours", minutes / 60);
  return minutes === 1 ? Lf("%@ minute", 1) : Lf("%@ minutes", minutes);
}

/** The wanted and excluded words of a condition (a quoted phrase is one word, a lone | is dropped). */
export function conditionWords(condition: string): { wanted: string[]; excluded: string[] } {
  const wanted: string[] = [];
  const excluded: string[] = [];
  for (const match of condition.matchAll(/(-?)(?:"([^"]*)"?|(\S+))/g)) {
    const negative = match[1] === "-" && (match[2] !== undefined || match[3] !== undefined);
    const word = match[2] ?? match[3] ?? "";
    if (word === "" || (!negative && word === "|")) continue;
    (negative ? excluded : wanted).push(word);
  }
  return { wanted, excluded };
}

/** A condition in words: "Slack or Mail, not draft". */
export function orList(condition: string): string {
  const { wanted, excluded } = conditionWords(condition);
  const head = wanted.join(` ${L("or")} `);
  return excluded.length === 0 ? head : `${head}${L(", not")} ${excluded.join(", ")}`;
}

/** The first `count` code points of `text`. */
function cut(text: string, count: number): string {
  return [...text].slice(0, count).join("");
}

export function labelNames(list: string): string[] {
  return list
    .split(",")
    .map((name) => name.trim())
    .filter((name) => name !== "");
}

export interface Chip {
  glyph: string;
  text: string;
}

/** What a rule looks at ("When") and does ("then"). */
export function ruleChips(rule: Rule, patternName?: string): { when: Chip[]; then: Chip[] } {
  const when: Chip[] = [];
  if (rule.sourceContains.trim() !== "") when.push({ glyph: "grid", text: orList(rule.sourceContains) });
  if (rule.type !== "") when.push({ glyph: "doc", text: L(KINDS.find((k) => k.value === rule.type)?.label ?? rule.type) });
  if (rule.textContains.trim() !== "") when.push({ glyph: "magnifier", text: orList(rule.textContains) });
  if (rule.pattern !== "") when.push({ glyph: "number", text: patternName ?? `/${cut(rule.pattern, 22)}/` });
  if (rule.minLen > 0 && rule.maxLen > 0) when.push({ glyph: "align-left", text: Lf("%@ to %@ characters", rule.minLen, rule.maxLen) });
  else if (rule.minLen > 0) when.push({ glyph: "align-left", text: Lf("at least %@ characters", rule.minLen) });
  else if (rule.maxLen > 0) when.push({ glyph: "align-left", text: Lf("up to %@ characters", rule.maxLen) });
  if (when.length === 0) when.push({ glyph: "stack", text: L("Every copy") });

  if (rule.skip) return { when, then: [{ glyph: "xmark-circle", text: L("Don't save") }] };
  const then: Chip[] = [];
  if (rule.stripTrackers) then.push({ glyph: "link", text: L("Clean link") });
  if (rule.transform !== "") then.push({ glyph: "wand", text: rule.transform });
  if (rule.extract === "domain") then.push({ glyph: "wand", text: L("Keep the domain") });
  if (rule.extract === "email") then.push({ glyph: "wand", text: L("Keep the email address") });
  if (rule.extract === "number") then.push({ glyph: "wand", text: L("Keep the number") });
  for (const name of labelNames(rule.addToLabel)) then.push({ glyph: "tag", text: name });
  if (rule.pin) then.push({ glyph: "pin", text: L("Pin") });
  if (rule.burn) then.push({ glyph: "flame", text: L("Burn after paste") });
  if (rule.expireMinutes > 0) then.push({ glyph: "clock", text: Lf("Delete after %@", expiryTitle(rule.expireMinutes)) });
  if (rule.stopAfterMatch) then.push({ glyph: "stop-circle", text: L("Stop here") });
  if (then.length === 0) then.push({ glyph: "ellipsis-circle", text: L("No action yet") });
  return { when, then };
}

/** A rule's badge icon. */
export function ruleGlyph(rule: Rule): string {
  if (rule.skip) return "xmark-circle";
  if (rule.burn || rule.expireMinutes > 0) return "flame";
  if (rule.transform !== "" || rule.extract !== "") return "wand";
  if (rule.stripTrackers) return "link";
  if (rule.pin) return "pin";
  const byType: Record<string, string> = { url: "link", json: "curly", image: "photo", file: "doc" };
  if (byType[rule.type]) return byType[rule.type];
  return rule.pattern !== "" ? "number" : "tag";
}

/** The tester's words for what the rules would do. */
export function describe(answer: TestAnswer, rules: readonly Rule[]): string {
  if (answer.matched.length === 0) return L("No rule matches this.");
  const names = answer.matched
    .map((id) => rules.find((rule) => rule.id === id)?.name ?? "")
    .filter((name) => name !== "")
    .map((name) => `“${name}”`)
    .join(", ");
  if (answer.skip) return Lf("Matches %@: this copy would not be saved.", names);
  const acts: string[] = [];
  if (answer.rewritten !== null) acts.push(Lf("saved as “%@”", cut(answer.rewritten, 60)));
  if (answer.transform !== null) acts.push(answer.transform);
  if (answer.labels.length > 0) acts.push(Lf("label %@", answer.labels.map((name) => `“${name}”`).join(", ")));
  if (answer.pin) acts.push(L("pin"));
  if (answer.burn) acts.push(L("burn after paste"));
  if (answer.expireMinutes > 0) acts.push(Lf("delete after %@", expiryTitle(answer.expireMinutes)));
  if (acts.length === 0) return Lf("Matches %@.", names);
  return Lf("Matches %@: %@.", names, acts.join(", "));
}

/** A number field's value: the whole part of a number, else 0; never below 0. */
export function lengthValue(typed: string): number {
  const value = Math.trunc(Number(typed.trim() === "" ? "0" : typed));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** The name a rule is saved under. */
export function savedName(rule: Rule): string {
  return rule.name.trim() || rule.sourceContains.trim() || L("Rule");
}

/** Whether a rule's menu offers Move up and Move down. */
export function moves(index: number, count: number): { up: boolean; down: boolean } {
  return { up: index > 0, down: index < count - 1 };
}

// --- Page state, kept across draws and while the sheet is closed ---

let editing: Rule | null = null;
let testerText = "";
// Only the newest tester answer is written: the answers may come in any order.
let testTurn = 0;

/** Puts a rule, laid over a new rule's values and with no id, into the editor. */
export function draftRule(rule: unknown): void {
  const given = rule !== null && typeof rule === "object" ? (rule as Partial<Rule>) : {};
  editing = { ...BLANK, ...given, id: "" };
}

/** Closes the editor without saving. */
export function leaveRules(): void {
  editing = null;
}

// --- Drawing ---

function chipLine(rule: Rule, patternName?: string): HTMLElement {
  const { when, then } = ruleChips(rule, patternName);
  const line = el("div", "rule-chips");
  const chip = (c: Chip, action: boolean): HTMLElement => {
    const made = el("span", action ? "rule-chip act" : "rule-chip");
    made.innerHTML = icon(c.glyph);
    made.append(document.createTextNode(c.text));
    made.title = c.text;
    return made;
  };
  line.append(el("span", "rule-word", L("When")), ...when.map((c) => chip(c, false)), el("span", "rule-word", L("then")), ...then.map((c) => chip(c, true)));
  return line;
}

function ruleRow(rule: Rule, index: number, answer: RulesAnswer, redraw: () => void, note: (text: string) => void): HTMLElement {
  const row = el("div", rule.enabled ? "set-row rule-row" : "set-row rule-row off");
  row.dataset.glyph = ruleGlyph(rule);
  const knob = document.createElement("button");
  knob.type = "button";
  knob.className = rule.enabled ? "switch on" : "switch";
  knob.setAttribute("role", "switch");
  knob.setAttribute("aria-checked", String(rule.enabled));
  knob.setAttribute("aria-label", Lf("%@ on", rule.name));
  knob.addEventListener("click", async () => {
    try {
      await rpc("saveRule", { rule: { ...rule, enabled: !rule.enabled } });
    } catch {
      return;
    }
    redraw();
  });
  const text = el("div", "set-text");
  const count = answer.stats[rule.id]?.count ?? 0;
  let title = rule.name || L("Rule");
  if (count > 0) title += `   ·   ${count.toLocaleString("en-US")} ${count === 1 ? L("match") : L("matches")}`;
  if (!rule.enabled) title += `   ${L("Off")}`;
  text.append(el("div", "set-label rule-title", title), chipLine(rule, answer.patternNames[rule.id]));
  // A rule the host cut off did nothing on those copies, which no match count shows.
  const cut = answer.stats[rule.id]?.cut ?? 0;
  if (cut > 0) {
    const said = cut === 1 ? L("Skipped on 1 copy: checking it took too long") : Lf("Skipped on %@ copies: checking them took too long", cut.toLocaleString("en-US"));
    text.append(el("p", "set-warning rule-cut", said));
  }
  const edit = (): void => {
    editing = { ...rule };
    redraw();
  };
  const more = (button: HTMLButtonElement): void => {
    const { up, down } = moves(index, answer.rules.length);
    const move = (by: number) => async () => {
      await rpc("moveRule", { id: rule.id, by });
      redraw();
    };
    const items: MenuItem[] = [
      {
        label: "Duplicate",
        glyph: "copy",
        action: () => {
          editing = { ...rule, id: "", name: `${rule.name} ${L("copy")}` };
          redraw();
        },
      },
    ];
    if (up) items.push({ label: "Move up", glyph: "arrow-up-down", action: move(-1) });
    if (down) items.push({ label: "Move down", glyph: "arrow-up-down", action: move(1) });
    items.push("separator", {
      label: "Delete",
      glyph: "trash",
      danger: true,
      action: async () => {
        await rpc("deleteRule", { id: rule.id });
        note(Lf("Rule “%@” deleted", rule.name));
        redraw();
      },
    });
    showMenu(button.getBoundingClientRect(), items);
  };
  const controls = el("div", "set-controls");
  const editButton = iconButton("icon-button", L("Edit"), "pencil", Lf("Edit %@", rule.name));
  const moreButton = iconButton("icon-button", L("More"), "ellipsis", Lf("More for %@", rule.name));
  for (const [button, action] of [
    [editButton, edit],
    [moreButton, more],
  ] as const) {
    button.addEventListener("click", (e) => {
      // The row's own click is not theirs.
      e.stopPropagation();
      action(button);
    });
  }
  controls.append(editButton, moreButton);
  row.append(knob, text, controls);
  row.addEventListener("dblclick", edit);
  return row;
}

function tester(answer: RulesAnswer): HTMLElement[] {
  const field = document.createElement("input");
  field.type = "text";
  field.className = "set-field rule-tester";
  field.placeholder = L("Paste or type something you might copy");
  field.setAttribute("aria-label", L("Try your rules"));
  field.value = testerText;
  const result = el("p", "set-note rule-result");
  result.setAttribute("aria-live", "polite");
  const run = (): void => {
    testerText = field.value;
    const turn = ++testTurn;
    if (testerText === "") {
      result.textContent = L("Rules with a “From app” condition only match real copies from that app.");
      return;
    }
    if (!answer.enabled) {
      result.textContent = L("Rules are paused. Turn on “Run my rules” to use them.");
      return;
    }
    rpc<TestAnswer>("testRules", { text: testerText })
      .then((tested) => {
        if (turn === testTurn) result.textContent = describe(tested, answer.rules);
      })
      .catch(() => {});
  };
  field.addEventListener("input", run);
  run();
  const row = el("div", "set-row column rule-try");
  row.dataset.glyph = "magnifier";
  row.append(field, result);
  return [groupTitle("Try your rules"), row];
}

function starterTiles(answer: RulesAnswer, redraw: () => void, note: (text: string) => void): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const category of answer.categories) {
    const starters = answer.starters.filter((s) => s.category === category.id);
    if (starters.length === 0) continue;
    const grid = el("div", "rule-starters");
    for (const starter of starters) {
      const tile = document.createElement("button");
      tile.type = "button";
      tile.className = "rule-starter";
      tile.title = Lf("Add “%@”", starter.name);
      const head = el("span", "rule-starter-head");
      head.innerHTML = icon(ruleGlyph(starter));
      head.append(el("span", "rule-starter-name", starter.name));
      head.insertAdjacentHTML("beforeend", icon("plus"));
      tile.append(head, el("span", "rule-starter-blurb", starter.blurb));
      tile.addEventListener("click", async () => {
        try {
          await rpc("addStarterRule", { id: starter.id });
        } catch {
          return;
        }
        note(Lf("Rule “%@” added", starter.name));
        redraw();
      });
      grid.append(tile);
    }
    out.push(groupTitle(category.title), grid);
  }
  return out;
}

/**
 * A labelled text or number field.
 * @param label @pageText
 * @param placeholder @pageText
 */
function field(label: string, value: string, placeholder: string, change: (value: string) => void, kind = "text"): HTMLElement {
  const wrap = el("label", "rule-field");
  wrap.append(el("span", "rule-field-label", L(label)));
  const input = document.createElement("input");
  input.type = kind;
  input.className = "set-field";
  input.placeholder = L(placeholder);
  input.value = value;
  if (kind === "number") input.min = "0";
  input.addEventListener("input", () => change(input.value));
  wrap.append(input);
  return wrap;
}

/**
 * A labelled list of choices (their labels already translated).
 * @param label @pageText
 */
function select(label: string, options: readonly { value: string; label: string }[], value: string, change: (value: string) => void): HTMLElement {
  const wrap = el("label", "rule-field");
  wrap.append(el("span", "rule-field-label", L(label)));
  const list = document.createElement("select");
  list.className = "set-field";
  for (const option of options) {
    const made = document.createElement("option");
    made.value = option.value;
    made.textContent = option.label;
    made.selected = option.value === value;
    list.append(made);
  }
  list.addEventListener("change", () => change(list.value));
  wrap.append(list);
  return wrap;
}

function editor(rule: Rule, answer: RulesAnswer, redraw: () => void, note: (text: string) => void): HTMLElement[] {
  const known = rule.id !== "" && answer.rules.some((r) => r.id === rule.id);
  const summary = el("div", "rule-summary");
  const thenFields: HTMLElement[] = [];
  const paint = (): void => {
    summary.replaceChildren(chipLine(rule, answer.patternNames[rule.id]));
    if (rule.skip) summary.append(el("p", "set-note", L("Copies that match are not saved. The other actions are off while this is on.")));
    for (const f of thenFields) for (const control of f.querySelectorAll<HTMLInputElement | HTMLSelectElement>("input, select")) control.disabled = rule.skip;
  };
  const set = <K extends keyof Rule>(key: K) => (value: Rule[K]): void => {
    rule[key] = value;
    paint();
  };
  const asNumber = (key: "minLen" | "maxLen") => (typed: string): void => set(key)(lengthValue(typed));
  const shown = (n: number): string => (n === 0 ? "" : String(n));

  const name = field("Name", rule.name, "Rule name (optional)", set("name"));
  const when = el("div", "set-row column rule-card");
  when.dataset.glyph = "magnifier";
  when.append(
    el("div", "set-heading", L("When I copy")),
    field("From app", rule.sourceContains, "Any app, or e.g. Slack | Mail", set("sourceContains")),
    select("Type", KINDS.map((k) => ({ value: k.value, label: L(k.label) })), rule.type, set("type")),
    field("Text contains", rule.textContains, "e.g. invoice | receipt -draft", set("textContains")),
    field("Matches pattern", rule.pattern, "e.g. ^[A-Z]+-\\d+$", set("pattern")),
    field("At least (characters)", shown(rule.minLen), "Min", asNumber("minLen"), "number"),
    field("At most (characters)", shown(rule.maxLen), "Max", asNumber("maxLen"), "number"),
  );
  thenFields.push(
    field("Add labels", rule.addToLabel, "e.g. Work, Clients", set("addToLabel")),
    select("Run transform", [{ value: "", label: L("None") }, ...answer.transforms.map((t) => ({ value: t, label: t }))], rule.transform, set("transform")),
    select("Keep only", kExtracts.map((k) => ({ value: k.value, label: L(k.label) })), rule.extract, set("extract")),
    select(
      "Delete after",
      [{ value: "0", label: L("Never") }, ...answer.expiryChoices.map((m) => ({ value: String(m), label: expiryTitle(m) }))],
      String(rule.expireMinutes),
      (value) => set("expireMinutes")(Number(value)),
    ),
  );
  const then = el("div", "set-row column rule-card");
  then.dataset.glyph = "wand";
  then.append(el("div", "set-heading", L("Then do")), ...thenFields);
  const boxes = el("div", "rule-boxes");
  /** @param label @pageText */
  const box = (label: string, key: "skip" | "stripTrackers" | "pin" | "burn" | "stopAfterMatch"): HTMLElement => {
    const wrap = el("label", "rule-box");
    const input = document.createElement("input");
    input.type = "checkbox";
    input.checked = rule[key];
    input.addEventListener("change", () => set(key)(input.checked));
    wrap.append(input, document.createTextNode(L(label)));
    return wrap;
  };
  boxes.append(
    box("Don't save it at all", "skip"),
    box("Clean tracking from links", "stripTrackers"),
    box("Pin it", "pin"),
    box("Burn after paste", "burn"),
    box("Stop after this rule", "stopAfterMatch"),
  );
  const save = async (): Promise<void> => {
    const named = savedName(rule);
    try {
      await rpc("saveRule", { rule: { ...rule, name: named } });
    } catch (error) {
      note(error instanceof Error ? error.message : String(error));
      return;
    }
    note(known ? Lf("Rule “%@” saved", named) : Lf("Rule “%@” added", named));
    editing = null;
    redraw();
  };
  const buttons = el("div", "rule-buttons");
  buttons.append(
    sheetButton(L("Cancel"), "", () => {
      editing = null;
      redraw();
    }),
    sheetButton(L("Save"), "primary", save),
  );
  const form = el("div", "rule-editor");
  form.append(name, when, then, boxes, summary, buttons);
  paint();
  const heading = groupTitle(known ? "Edit rule" : "New rule");
  // Another view of the page than the list: the sheet opens it at its top.
  heading.dataset.view = "rule-editor";
  return [heading, form];
}

/** The notes the page gives go to the drawer's toast. */
function drawerNote(text: string): void {
  globalThis.dispatchEvent(new CustomEvent("drawer-note", { detail: text }));
}

export async function rulesPage({ redraw }: PageContext): Promise<HTMLElement[]> {
  const answer = await rpc<RulesAnswer>("captureRules");
  if (editing) return editor(editing, answer, redraw, drawerNote);
  const out: HTMLElement[] = [
    groupTitle("Automatic rules"),
    setExplain("Rules run from top to bottom on every copy. When everything under “When I copy” matches, the actions run. Example: everything from Visual Studio Code gets the label “Work”."),
    // Written without the page event the kit's usual write sends.
    toggle(redraw, "Run my rules", "Act on clips automatically as you copy them. Turn off to pause every rule at once.", answer.enabled, async (on) => {
      await rpc("setSetting", { key: "captureRulesEnabled", value: on });
    }),
    plainRow("Create a new rule", "", [
      sheetButton(L("Add rule"), "primary", () => {
        editing = { ...BLANK };
        redraw();
      }),
    ], "plus"),
  ];
  if (answer.rules.length === 0) {
    out.push(groupTitle("Your rules"), setNote("No rules yet. Add one above, or start from a ready-made rule below."));
  } else {
    out.push(groupTitle(Lf("Your rules (%@)", answer.rules.length)));
    answer.rules.forEach((rule, index) => out.push(ruleRow(rule, index, answer, redraw, drawerNote)));
    out.push(...tester(answer));
  }
  out.push(...starterTiles(answer, redraw, drawerNote));
  return out;
}

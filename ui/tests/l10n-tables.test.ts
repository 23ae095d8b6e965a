// SPDX-License-Identifier: MIT
// The translation tables' key set: the extractor finds the texts the pages
// and the shell show (and nothing else), keys.json is up to date, and every
// table in ui/l10n/ holds exactly those keys with matching placeholders,
// no empty value, no English left but what its kept list names, and no
// value translated only in part.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";

import {
  checkTables,
  extractKeys,
  hostListTexts,
  htmlTexts,
  keysPath,
  placeholderUses,
  scriptTexts,
  shellTexts,
  tableProblems,
  templatePageTexts,
} from "../tools/l10n-keys.ts";
import { LANGUAGES } from "../src/kit/l10n.ts";
import { englishWordsLeft, kSameWords } from "../tools/l10n-words.ts";

const fixtures = join(import.meta.dirname, "fixtures", "l10n");

describe("the key extractor", () => {
  test("page documents: body texts and the four attributes, minus what the translation skips", () => {
    const found = htmlTexts(readFileSync(join(fixtures, "page.html"), "utf8"));
    assert.deepEqual([...found].sort(), [
      "App word", "Label one", "Picture alt", "Search things", "Tip one", "Type here", "Visible & text",
    ]);
  });

  test("page scripts: what lands in the page and what is marked as page text", () => {
    const found = scriptTexts(join(fixtures, "src"));
    assert.deepEqual([...found].sort(), [
      "Appended", "Item label", "Labelled", "Looked up", "Many tips", "One tip", "Row label", "Shown title",
      "Slot %@ is empty", "Tip A", "Tip B", "Turned off", "Turned on",
    ]);
  });

  test("a page text made from a template is no key but named, for the page looks texts up by key only; the real pages have none", () => {
    assert.deepEqual(templatePageTexts(join(fixtures, "src")), ["strings.ts:32: `${n} clips`"]);
    assert.deepEqual(templatePageTexts(join(import.meta.dirname, "..", "src")), []);
  });

  test("shell: lookups through literals, constants, parameters, tables and the tray's items", () => {
    const found = shellTexts(join(fixtures, "shell"));
    assert.deepEqual([...found].sort(), [
      "(padded %@)", "Armed notice", "Direct notice", "Help thing", "Off text", "On text", "Open thing",
      "Preset one", "Preset two", "Slot %@ is empty",
    ]);
  });

  test("host: the ready-made rules with their groups, the named storage presets, a sitting's unknown app, the diagram starters, the Vault's words, the Peek facts, the snippet library (not the templates' keywords and bodies)", () => {
    const found = hostListTexts(join(fixtures, "host"));
    assert.deepEqual([...found].sort(), [
      "1 week", "A template's title", "Category one", "Choice A.", "Choice B.", "Choice fact", "Fact label", "Fact no", "Fact yes",
      "First shape", "First starter", "Fixture library", "Forever", "Gone sentence.", "Kind one", "Kind two", "No limit",
      "Not a category's", "Privacy group", "Problem answered.", "Problem sentence.", "Rule switch one", "Rule switch two",
      "Second shape", "Second starter", "Second template", "Secret one", "Secret two", "Section title", "Sum fact", "Tidy group",
      "Unknown thing", "What category one holds", "What the first one does.", "What the first shape is", "What the second does.",
      "What the second is",
    ]);
  });

  test("keys.json is what the extractor finds now (run npm run keys after changing a text)", () => {
    const keys = extractKeys();
    assert.deepEqual(JSON.parse(readFileSync(keysPath, "utf8")), keys);
    // The real sources feed all four roads.
    for (const key of ["Search clipboard", "Press the keys", "Open Clipboard", "Copied. Press Ctrl V to paste", "in %@h %@m", "Super Black", "Paste Next from Stack", "Open Emoji", "Skip password managers", "Keep clips for", "Unknown app", "API key", "Card numbers", "This card has expired.", "Reading time"]) {
      assert.ok(keys.includes(key), key);
    }
  });
});

describe("the table check", () => {
  const keys = ["Notes", "Slot %@ is empty", "%@ of %@"];

  test("every table in ui/l10n/ is sound", () => {
    assert.deepEqual(checkTables(), []);
  });

  test("a sound table passes, reordered placeholders included", () => {
    assert.deepEqual(tableProblems("xx.json", { "Notes": "Notizen", "Slot %@ is empty": "Ablage %@ ist leer", "%@ of %@": "%2$@: %1$@" }, keys), []);
  });

  test("missing and extra keys, values that are not text, and mismatched placeholders are each named", () => {
    const problems = tableProblems(
      "xx.json",
      { "Notes": 3, "Slot %@ is empty": "Ablage ist leer", "%@ of %@": "%1$@ von %3$@", "Gone": "Weg" },
      [...keys, "New"],
    );
    assert.deepEqual(problems, [
      'xx.json: missing "New"',
      'xx.json: the value of "Notes" is not a string',
      'xx.json: "Slot %@ is empty" takes 1 value(s) but "Ablage ist leer" uses none',
      'xx.json: "%@ of %@" takes 2 value(s) but "%1$@ von %3$@" uses 1, 3',
      'xx.json: not a page or shell text "Gone"',
    ]);
    assert.deepEqual(tableProblems("yy.json", ["Notes"], keys), ["yy.json: not a JSON object"]);
    assert.deepEqual(tableProblems("zz.json", { "Notes": "Notizen %@", "Slot %@ is empty": "%@", "%@ of %@": "%@ %@" }, keys), [
      'zz.json: "Notes" takes 0 value(s) but "Notizen %@" uses 1',
    ]);
  });

  test("empty values and values left in English are named; a kept value passes only while it is listed and still English", () => {
    const kept = { "Notes": "same word in this language" };
    const table = { "Notes": "Notes", "Slot %@ is empty": "  ", "%@ of %@": "%@ of %@" };
    assert.deepEqual(tableProblems("xx.json", table, keys, kept), [
      'xx.json: the value of "Slot %@ is empty" is empty',
      'xx.json: "%@ of %@" is left in English (translate it, or list it as kept with a reason)',
    ]);
    // Without the kept list the same value is an error.
    assert.deepEqual(tableProblems("xx.json", { ...table, "Slot %@ is empty": "Leer %@", "%@ of %@": "%@ von %@" }, keys), [
      'xx.json: "Notes" is left in English (translate it, or list it as kept with a reason)',
    ]);
    // A kept list that no longer tells the truth is itself wrong.
    const sound = { "Notes": "Notizen", "Slot %@ is empty": "Leer %@", "%@ of %@": "%@ von %@" };
    assert.deepEqual(tableProblems("xx.json", sound, keys, { "Notes": "same word", "Gone": "a name", "%@ of %@": "" }), [
      'xx.json: kept "Notes" is translated (drop it from the kept list)',
      'xx.json: kept "Gone" is not a page or shell text',
      'xx.json: kept "%@ of %@" is translated (drop it from the kept list)',
      'xx.json: kept "%@ of %@" gives no reason',
    ]);
  });

  test("a value translated only in part is named by the English words it keeps; names, code, quotes and shared words are no English left", () => {
    const cases: { key: string; value: string; same?: Record<string, string>; left: string[] }[] = [
      { key: "%@ of 9 filled", value: "%@ von 9 filled", left: ["filled"] },
      { key: "Your snippets", value: "Your Textbausteine", left: ["your"] },
      { key: "%@ snippets", value: "%@ 件のsnippets", left: ["snippets"] },
      { key: "Open in the browser", value: "Im Browser öffnen", left: ["browser"] },
      { key: "Open in the browser", value: "Im Browser öffnen", same: { browser: "a loanword" }, left: [] },
      { key: "Search clipboard", value: "クリップボードを検索", left: [] },
      { key: "Press Ctrl K in Quillfern", value: "In Quillfern Strg K drücken", same: { in: "a German word" }, left: [] },
      { key: "Rule “Work” saved", value: "Regel „Work“ gespeichert", left: [] },
      { key: "Filters like type:link still work", value: "Filter wie type:link gehen weiter", left: [] },
      { key: "Export as JSON to WebDAV", value: "Als JSON nach WebDAV exportieren", left: [] },
      { key: "Every link gets the label Links.", value: "Jeder Verweis bekommt das Label Links.", same: { label: "a loanword" }, left: [] },
    ];
    for (const c of cases) assert.deepEqual(englishWordsLeft(c.key, c.value, c.same), c.left, `${c.key} → ${c.value}`);
    // In a table: the half-translated value is a problem; the whole one, or one keeping a shared word, is not.
    const keys = ["%@ of 9 filled", "Open in the browser", "Notes"];
    assert.deepEqual(tableProblems("xx.json", { "%@ of 9 filled": "%@ von 9 filled", "Open in the browser": "Im Browser öffnen", "Notes": "Notes" }, keys, { "Notes": "same word" }), [
      'xx.json: "%@ of 9 filled" is translated only in part, "%@ von 9 filled" keeps filled',
      'xx.json: "Open in the browser" is translated only in part, "Im Browser öffnen" keeps browser',
    ]);
    assert.deepEqual(tableProblems("xx.json", { "%@ of 9 filled": "%@ von 9 belegt", "Open in the browser": "Im Browser öffnen", "Notes": "Notes" }, keys, { "Notes": "same word" }, { browser: "a loanword" }), []);
  });

  test("German calls a slot an Ablage wherever its English says slot, never Slot or Fach, and nothing else an Ablage (the drawer is a Schublade)", () => {
    const de = JSON.parse(readFileSync(join(keysPath, "..", "de.json"), "utf8")) as Record<string, string>;
    const ablage = /(?<![Zz]wischen)[Aa]blage/;
    const wrong = Object.entries(de)
      .filter(([key, value]) => /\bslots?\b/i.test(key) !== ablage.test(value) || /\b(Slot|Fach|Fächer)/.test(value))
      .map(([key, value]) => `${key} → ${value}`);
    assert.deepEqual(wrong, []);
  });

  test("each language's shared words are English words, each with a reason", () => {
    for (const [code, words] of Object.entries(kSameWords)) {
      assert.ok(LANGUAGES.some((l) => l.code === code), code);
      for (const [word, why] of Object.entries(words)) assert.ok(/^[a-z]+$/.test(word) && why.trim() !== "", `${code}: ${word}`);
    }
  });

  test("the folder check reads each table's kept list beside it", () => {
    const dir = mkdtempSync(join(tmpdir(), "qf-l10n-"));
    try {
      mkdirSync(join(dir, "kept"));
      writeFileSync(join(dir, "keys.json"), JSON.stringify(keys));
      writeFileSync(join(dir, "de.json"), JSON.stringify({ "Notes": "Notes", "Slot %@ is empty": "Ablage %@ ist leer", "%@ of %@": "%@ von %@" }));
      writeFileSync(join(dir, "fr.json"), JSON.stringify({ "Notes": "Notes", "Slot %@ is empty": "Emplacement %@ vide", "%@ of %@": "%@ sur %@" }));
      writeFileSync(join(dir, "kept", "de.json"), JSON.stringify({ "Notes": "same word" }));
      writeFileSync(join(dir, "kept", "it.json"), JSON.stringify({ "Notes": "same word" }));
      assert.deepEqual(checkTables(dir, keys, ["de", "fr"]), [
        "kept/it.json: no table it.json beside it",
        'fr.json: "Notes" is left in English (translate it, or list it as kept with a reason)',
      ]);
      writeFileSync(join(dir, "kept", "fr.json"), "[]");
      assert.ok(checkTables(dir, keys, ["de", "fr"]).includes("kept/fr.json: not a JSON object"));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a table that is not JSON is reported, and keys.json itself is not a table", () => {
    const dir = mkdtempSync(join(tmpdir(), "qf-l10n-"));
    try {
      writeFileSync(join(dir, "keys.json"), JSON.stringify(keys));
      writeFileSync(join(dir, "fr.json"), "{ not json");
      writeFileSync(join(dir, "de.json"), JSON.stringify({ "Notes": "Notizen", "Slot %@ is empty": "Ablage %@ ist leer", "%@ of %@": "%@ von %@" }));
      const problems = checkTables(dir, keys, ["de", "fr"]);
      assert.equal(problems.length, 1);
      assert.match(problems[0], /^fr\.json: not JSON/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("every language the app offers but English has its table, and no table is for a language it does not offer", () => {
    const dir = mkdtempSync(join(tmpdir(), "qf-l10n-"));
    try {
      const sound = JSON.stringify({ "Notes": "Notizen", "Slot %@ is empty": "Ablage %@ ist leer", "%@ of %@": "%@ von %@" });
      writeFileSync(join(dir, "keys.json"), JSON.stringify(keys));
      for (const code of ["de", "pt-BR", "xx"]) writeFileSync(join(dir, `${code}.json`), sound);
      assert.deepEqual(checkTables(dir, keys, ["de", "ko", "pt-BR"]), ["ko.json: missing, yet the app offers this language", "xx.json: not a language the app offers"]);
      // The real list: fifteen tables, English has none.
      const offered = LANGUAGES.map((l) => l.code).filter((code) => code !== "" && code !== "en");
      rmSync(join(dir, "xx.json"));
      assert.equal(checkTables(dir, keys).filter((p) => p.endsWith("missing, yet the app offers this language")).length, offered.length - 2);
      assert.equal(offered.length, 15);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("placeholder uses: plain ones count up, numbered ones name their value", () => {
    assert.deepEqual(placeholderUses("%@ and %@ and %2$@"), [1, 2, 2]);
    assert.deepEqual(placeholderUses("100% sure"), []);
  });
});

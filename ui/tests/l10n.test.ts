// SPDX-License-Identifier: MIT
// Language resolution and the text lookup: whole texts by their key,
// patterns only by their key (Lf), numbered placeholders, middle-dot lines.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, test } from "node:test";

import { fill, L, LANGUAGES, Lf, loadTable, resolveLanguage } from "../src/kit/l10n.ts";

const kTablesDir = join(dirname(fileURLToPath(import.meta.url)), "..", "l10n");

describe("resolveLanguage", () => {
  test("a supported choice wins; otherwise the system's languages in order; else English", () => {
    const cases: { choice: string; system: string[]; code: string }[] = [
      { choice: "", system: ["de-AT", "fr"], code: "de" },
      { choice: "", system: ["zh-TW"], code: "zh-Hant" },
      { choice: "", system: ["zh-HK"], code: "zh-Hant" },
      { choice: "", system: ["zh-Hant-MO"], code: "zh-Hant" },
      { choice: "", system: ["zh-CN"], code: "zh-Hans" },
      { choice: "", system: ["zh"], code: "zh-Hans" },
      { choice: "", system: ["pt-PT"], code: "pt-BR" },
      { choice: "", system: ["en-GB", "de"], code: "en" },
      { choice: "", system: ["eo", "gd"], code: "en" },
      { choice: "", system: ["eo", "sv-FI"], code: "sv" },
      { choice: "", system: [], code: "en" },
      { choice: "ru", system: ["de"], code: "ru" },
      { choice: "pt-BR", system: ["de"], code: "pt-BR" },
      { choice: "klingon", system: ["fr-CA"], code: "fr" },
    ];
    for (const c of cases) assert.equal(resolveLanguage(c.choice, c.system), c.code, JSON.stringify(c));
  });

  test("the system choice first, then each supported language once, each but English (the source) with its table in l10n/", () => {
    assert.equal(LANGUAGES[0].code, "");
    const codes = LANGUAGES.slice(1).map((l) => l.code);
    assert.ok(!codes.includes(""), "the system choice is listed once");
    assert.equal(new Set(codes).size, codes.length, "a language is listed twice");
    const tables = readdirSync(kTablesDir)
      .filter((name) => name.endsWith(".json") && name !== "keys.json")
      .map((name) => name.slice(0, -".json".length));
    assert.ok(codes.includes("en"));
    assert.deepEqual(codes.filter((code) => code !== "en").sort(), tables.sort());
  });
});

describe("lookup", () => {
  afterEach(() => loadTable({}));

  test("English (the empty table): every text and pattern comes back as written, filled", () => {
    loadTable({});
    assert.equal(L("Notes"), "Notes");
    assert.equal(L("27 chars · just now"), "27 chars · just now");
    assert.equal(Lf("Copied %@×. Make it a snippet?", 3), "Copied 3×. Make it a snippet?");
  });

  test("a text is translated by its own key only: a pattern never reads a shown text, so a heading is not taken for a count", () => {
    const table = {
      "%@ snippets": "%@ Textbausteine",
      "Rule “%@” saved": "Regel „%@“ gespeichert",
      "%@ chars": "%@ Zeichen",
      "%@ of %@": "%@ von %@",
      "Work": "Arbeit",
    };
    const cases: { text: string; table: Record<string, string>; out: string }[] = [
      { text: "Your snippets", table, out: "Your snippets" },
      { text: "Your snippets", table: { ...table, "Your snippets": "Deine Textbausteine" }, out: "Deine Textbausteine" },
      { text: "27 chars", table, out: "27 chars" },
      { text: "2 of 9 filled", table, out: "2 of 9 filled" },
      { text: "Rule “Work” saved", table, out: "Rule “Work” saved" },
      { text: "Work", table, out: "Arbeit" },
    ];
    for (const c of cases) {
      loadTable(c.table);
      assert.equal(L(c.text), c.out, c.text);
    }
  });

  test("patterns by their key: values filled in, longer and shorter keys each their own, numbered placeholders reorder", () => {
    loadTable({
      "Rule “%@” saved": "Regel „%@“ gespeichert",
      "%@ of %@": "%@ von %@",
      "%@ of %@ tasks done": "%@ von %@ Aufgaben erledigt",
      "%@ copied from %@": "aus %2$@ kopiert: %1$@",
      "%@ and %@": "%1$@, %2$@, %3$@",
      "Work": "Arbeit",
    });
    const cases: { pattern: string; values: unknown[]; out: string }[] = [
      { pattern: "Rule “%@” saved", values: ["Work"], out: "Regel „Work“ gespeichert" },
      { pattern: "%@ of %@ tasks done", values: [3, 5], out: "3 von 5 Aufgaben erledigt" },
      { pattern: "%@ of %@", values: [3, 5], out: "3 von 5" },
      { pattern: "%@ copied from %@", values: ["Notes", "Firefox"], out: "aus Firefox kopiert: Notes" },
      { pattern: "%@ and %@", values: ["A", "B"], out: "A, B, " },
    ];
    for (const c of cases) assert.equal(Lf(c.pattern, ...c.values), c.out, c.pattern);
  });

  test("a line joined by middle dots is translated part by part, each part by its key, separators kept", () => {
    loadTable({ "%@ chars": "%@ Zeichen", "just now": "gerade eben", "Text": "Texte" });
    assert.equal(L("Text · just now"), "Texte · gerade eben");
    assert.equal(L("Text  ·  Firefox · just now"), "Texte  ·  Firefox · gerade eben");
    // A part is never read through a pattern either.
    assert.equal(L("27 chars · just now"), "27 chars · gerade eben");
    assert.equal(`${Lf("%@ chars", 27)} · ${L("just now")}`, "27 Zeichen · gerade eben");
  });

  test("a piece of a sentence written with its blanks is found by its trimmed key and keeps the blanks", () => {
    loadTable({ "Replace the": "Die", "of the": "des Limits von", "just now": "gerade eben" });
    assert.equal(`${L("Replace the ")}3${L(" of the ")}5`, "Die 3 des Limits von 5");
    assert.equal(L("  just now "), "  gerade eben ");
    assert.equal(L("  "), "  ");
    assert.equal(L(" Not here "), " Not here ");
  });

  test("Lf uses the exact translation and does not translate its values", () => {
    loadTable({ "Slot %@ is empty": "Ablage %@ ist leer", "Work": "Arbeit" });
    assert.equal(Lf("Slot %@ is empty", 3), "Ablage 3 ist leer");
    assert.equal(Lf("Slot %@ is empty", "Work"), "Ablage Work ist leer");
    assert.equal(Lf("Not in the table %@", 1), "Not in the table 1");
  });
});

describe("fill", () => {
  test("plain placeholders in order, numbered ones by position, other percent signs as written", () => {
    const cases: { text: string; values: string[]; out: string }[] = [
      { text: "%@ and %@", values: ["a"], out: "a and " },
      { text: "%2$@ before %1$@", values: ["a", "b"], out: "b before a" },
      { text: "%2$@ before %1$@", values: ["a"], out: " before a" },
      { text: "100% sure, %d %", values: ["x"], out: "100% sure, %d %" },
      { text: "%1$@ then %@", values: ["a", "b"], out: "a then a" },
    ];
    for (const c of cases) assert.equal(fill(c.text, c.values), c.out, c.text);
  });
});

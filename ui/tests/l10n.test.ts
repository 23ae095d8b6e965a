// SPDX-License-Identifier: MIT
// Language resolution and the text lookup: exact keys, patterns with quoted
// names, longest patterns first, numbered placeholders, middle-dot lines.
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

  test("patterns: values filled in, quoted names kept, unquoted words translated", () => {
    loadTable({
      "Rule “%@” saved": "Regel „%@“ gespeichert",
      "%@ chars": "%@ Zeichen",
      "Filed under %@": "Abgelegt unter %@",
      "Work": "Arbeit",
    });
    assert.equal(L("Rule “Work” saved"), "Regel „Work“ gespeichert");
    assert.equal(L("27 chars"), "27 Zeichen");
    assert.equal(L("Filed under Work"), "Abgelegt unter Arbeit");
    assert.equal(L("Filed under Home"), "Abgelegt unter Home");
    assert.equal(L("Something else"), "Something else");
  });

  test("the longest pattern is tried first; equal lengths keep the table's order", () => {
    loadTable({ "%@ of %@": "%@ von %@", "%@ of %@ tasks done": "%@ von %@ Aufgaben erledigt" });
    assert.equal(L("3 of 5 tasks done"), "3 von 5 Aufgaben erledigt");
    assert.equal(L("3 of 5"), "3 von 5");
  });

  test("numbered placeholders reorder values; one past the values shows nothing", () => {
    loadTable({ "%@ copied from %@": "aus %2$@ kopiert: %1$@", "%@ and %@": "%1$@, %2$@, %3$@" });
    assert.equal(L("Notes copied from Firefox"), "aus Firefox kopiert: Notes");
    assert.equal(L("A and B"), "A, B, ");
    assert.equal(Lf("%@ copied from %@", "x", "y"), "aus y kopiert: x");
  });

  test("a line joined by middle dots is translated part by part, separators kept", () => {
    loadTable({ "%@ chars": "%@ Zeichen", "just now": "gerade eben" });
    assert.equal(L("27 chars · just now"), "27 Zeichen · gerade eben");
    assert.equal(L("27 chars  ·  Firefox · just now"), "27 Zeichen  ·  Firefox · gerade eben");
    // A value never runs across a middle dot, so the pattern does not swallow the rest of the line.
    assert.equal(L("5 chars · 9 chars"), "5 Zeichen · 9 Zeichen");
  });

  test("a piece of a sentence written with its blanks is found by its trimmed key and keeps the blanks", () => {
    loadTable({ "Replace the": "Die", "of the": "des Limits von", "%@ chars": "%@ Zeichen" });
    assert.equal(`${L("Replace the ")}3${L(" of the ")}5`, "Die 3 des Limits von 5");
    assert.equal(L("  27 chars "), "  27 Zeichen ");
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

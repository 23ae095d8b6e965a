// SPDX-License-Identifier: MIT
// The translation tables' key set: the extractor finds the texts the pages
// and the shell show (and nothing else), keys.json is up to date, and every
// table in ui/l10n/ holds exactly those keys with matching placeholders.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";

import {
  checkTables,
  extractKeys,
  htmlTexts,
  keysPath,
  placeholderUses,
  scriptTexts,
  shellTexts,
  tableProblems,
} from "../tools/l10n-keys.ts";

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
      "%@ clips", "Appended", "Item label", "Labelled", "Looked up", "Many tips", "One tip", "Shown title",
      "Slot %@ is empty", "Tip A", "Tip B", "Turned off", "Turned on",
    ]);
  });

  test("shell: lookups through literals, constants, parameters, tables and the tray's items", () => {
    const found = shellTexts(join(fixtures, "shell"));
    assert.deepEqual([...found].sort(), [
      "(padded %@)", "Armed notice", "Direct notice", "Help thing", "Off text", "On text", "Open thing",
      "Preset one", "Preset two", "Slot %@ is empty",
    ]);
  });

  test("keys.json is what the extractor finds now (run npm run keys after changing a text)", () => {
    const keys = extractKeys();
    assert.deepEqual(JSON.parse(readFileSync(keysPath, "utf8")), keys);
    // The real sources feed all four roads.
    for (const key of ["Search clipboard", "Press the keys", "Open Clipboard", "Copied. Press Ctrl V to paste", "in %@h %@m", "Super Black", "Paste Next from Stack", "Open Emoji"]) {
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

  test("a table that is not JSON is reported, and keys.json itself is not a table", () => {
    const dir = mkdtempSync(join(tmpdir(), "qf-l10n-"));
    try {
      writeFileSync(join(dir, "keys.json"), JSON.stringify(keys));
      writeFileSync(join(dir, "fr.json"), "{ not json");
      writeFileSync(join(dir, "de.json"), JSON.stringify({ "Notes": "Notizen", "Slot %@ is empty": "Ablage %@ ist leer", "%@ of %@": "%@ von %@" }));
      const problems = checkTables(dir, keys);
      assert.equal(problems.length, 1);
      assert.match(problems[0], /^fr\.json: not JSON/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("placeholder uses: plain ones count up, numbered ones name their value", () => {
    assert.deepEqual(placeholderUses("%@ and %@ and %2$@"), [1, 2, 2]);
    assert.deepEqual(placeholderUses("100% sure"), []);
  });
});

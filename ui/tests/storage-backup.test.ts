// SPDX-License-Identifier: MIT
// The Storage page's rules on numbers (the cap warning, shares, custom limit
// entries) and the Backup page's problem words and Base64.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { failureWords, problemWords, toBase64 } from "../src/drawer/settings/backup.ts";
import { loadTable } from "../src/kit/l10n.ts";
import { customValue, nearCap, percent } from "../src/drawer/settings/storage.ts";

const MB = 1_048_576;

describe("the Storage page's numbers", () => {
  test("the On disk tile warns from 90 % of a set cap", () => {
    assert.equal(nearCap(95 * MB, 100), true);
    assert.equal(nearCap(90 * MB, 100), true);
    assert.equal(nearCap(89 * MB, 100), false);
    assert.equal(nearCap(500 * MB, 0), false, "no cap, no warning");
  });

  test("shares are whole percents, at most 100 %, and 0 % of nothing", () => {
    assert.equal(percent(1, 3), "33%");
    assert.equal(percent(5, 2), "100%");
    assert.equal(percent(0, 0), "0%");
  });

  test("a custom limit is a whole number inside the range; empty counts as 0", () => {
    const range = { low: 10, high: 1000 };
    for (const [typed, expected] of [
      ["500", 500],
      [" 10 ", 10],
      ["1000", 1000],
      ["2.5", null],
      ["9", null],
      ["1001", null],
      ["", null],
      ["ten", null],
      ["1e2", 100],
    ] as const) {
      assert.equal(customValue(typed, range), expected, `"${typed}"`);
    }
    assert.equal(customValue("1", undefined), 1, "a missing range is 1 to 1");
    assert.equal(customValue("2", undefined), null);
  });
});

describe("the Backup page", () => {
  test("problem codes read as their words, any other code as one sentence", () => {
    assert.equal(problemWords("wrongPassphrase"), "That passphrase doesn't open this backup.");
    assert.equal(problemWords("notAnEncryptedBackup"), problemWords("notABackup"));
    assert.equal(problemWords("tooLarge"), "This backup can't be opened.");
    assert.equal(problemWords("toString"), "This backup can't be opened.");
  });

  test("every problem and failure reads in the chosen language, whole", () => {
    const codes = ["needsPassphrase", "wrongPassphrase", "damaged", "unsupportedVersion", "notAnEncryptedBackup", "notABackup", "cannotRestore", "tooLarge"];
    const english = [...codes.map(problemWords), failureWords("work"), failureWords("export")];
    for (const code of ["ja", "de"]) {
      const table: Record<string, string> = JSON.parse(readFileSync(join(import.meta.dirname, "..", "l10n", `${code}.json`), "utf8"));
      loadTable(table);
      const shown = [...codes.map(problemWords), failureWords("work"), failureWords("export")];
      loadTable({});
      shown.forEach((words, i) => {
        assert.notEqual(words, english[i], `${code}: "${english[i]}" stays English`);
        assert.equal(words, table[english[i]], `${code}: "${english[i]}"`);
      });
    }
  });

  test("a file becomes Base64 across its 32,768-byte slices", () => {
    const bytes = new Uint8Array(70_001).map((_, i) => (i * 31) & 255);
    assert.equal(toBase64(bytes), Buffer.from(bytes).toString("base64"));
    assert.equal(toBase64(new Uint8Array()), "");
  });
});

// SPDX-License-Identifier: MIT
// The picture actions' words for a failed scan on each system, the test of
// a decoded payload being one web address, and a found date in the page's
// language.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { isWebAddress, scanProblem, shownValue } from "../src/drawer/actions/pictures.ts";

describe("picture actions", () => {
  test("a scan's problem, with the redacting and the system's wording", () => {
    const cases: [string, boolean, "linux" | "windows", string | null][] = [
      ["unreadable", false, "linux", "Couldn't read that image"],
      ["missing", false, "linux", "This needs Tesseract, the open source text recognizer. Install the tesseract-ocr package, then try again."],
      ["missing", true, "windows", "Windows has no text recognition for your languages. Add a language with it in Settings, Time and language, then try again."],
      ["preview", false, "linux", "Text recognition works in the app, not in this preview."],
      ["failed", true, "linux", "Couldn't scan that image. Check it yourself before sharing"],
      ["failed", false, "windows", "Couldn't read the text in that picture"],
    ];
    for (const [failure, redacting, system, words] of cases) {
      assert.equal(scanProblem({ failure } as never, redacting, system), words, `${failure} ${redacting} ${system}`);
    }
    assert.equal(scanProblem({ lines: [], faces: [], width: 1, height: 1 }, false, "linux"), null);
  });

  test("only one web address opens as a link", () => {
    const cases: [string, boolean][] = [
      ["https://example.com/a?b=1", true],
      ["  HTTP://X.IO  ", true],
      ["https://", false],
      ["https://a b", false],
      ["ftp://example.com", false],
      ["example.com", false],
      ["see https://example.com", false],
    ];
    for (const [payload, link] of cases) assert.equal(isWebAddress(payload), link, payload);
  });

  test("a date shows in the page's language, with its time only when timed; other items as found", () => {
    assert.equal(shownValue({ kind: "date", value: "15.3.2026", iso: "2026-03-15" }, "en-US"), "Mar 15, 2026");
    assert.equal(shownValue({ kind: "date", value: "x", iso: "2026-03-15T21:30", timed: true }, "de"), "15.03.2026, 21:30");
    assert.equal(shownValue({ kind: "date", value: "soon" }, "en-US"), "soon");
    assert.equal(shownValue({ kind: "phone", value: "+1 555 0100", iso: "2026-03-15" }, "en-US"), "+1 555 0100");
  });
});

// SPDX-License-Identifier: MIT
// The part of a long clip a panel draws: cut at the bound, never through a
// surrogate pair, with the count of what is left out.
import assert from "node:assert/strict";
import { test } from "node:test";

import { shownPart } from "../src/drawer/actions/shown.ts";

test("a part is the text up to the bound, a pair kept whole", () => {
  const cases: { name: string; text: string; limit: number; text_: string; left: number }[] = [
    { name: "shorter than the bound", text: "abc", limit: 5, text_: "abc", left: 0 },
    { name: "exactly the bound", text: "abcde", limit: 5, text_: "abcde", left: 0 },
    { name: "longer", text: "abcdefg", limit: 5, text_: "abcde", left: 2 },
    { name: "bound inside a pair", text: "abcd😀ef", limit: 5, text_: "abcd", left: 4 },
    { name: "pair ends at the bound", text: "abc😀ef", limit: 5, text_: "abc😀", left: 2 },
  ];
  for (const c of cases) assert.deepEqual(shownPart(c.text, c.limit), { text: c.text_, left: c.left }, c.name);
});

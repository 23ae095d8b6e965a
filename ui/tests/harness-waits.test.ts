// SPDX-License-Identifier: MIT
// The page tests' wait helpers: a wait that never failed would make every
// test that waits pass without its condition.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pollFor, waitFor } from "./browser/harness.ts";

describe("waiting for a condition", () => {
  test("waitFor returns once the condition holds, reading it again until then", async () => {
    let reads = 0;
    await waitFor(() => ++reads >= 3, "the third read", 60_000);
    assert.equal(reads, 3);
  });

  test("waitFor fails naming what it waited for when the condition never holds", async () => {
    await assert.rejects(waitFor(async () => false, "a thing that never comes", 100), /timed out waiting for a thing that never comes/);
  });

  test("pollFor gives the first value that holds, or the last one read when the time is up", async () => {
    let n = 0;
    assert.equal(await pollFor(() => ++n, (value) => value === 4, 60_000), 4);
    const last = await pollFor(() => "still waiting", () => false, 100);
    assert.equal(last, "still waiting");
  });
});

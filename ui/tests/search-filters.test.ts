// SPDX-License-Identifier: MIT
// The search language as the page writes it: tokens, the filter toggles the
// panel makes, and the suggestions for the word being typed.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { appOp, DATES, filterOn, filtersOnly, tokens, toggleFilter, TYPES } from "../src/drawer/filters/filters.ts";
import { applied, lastWord, matchIn, suggestionsFor, vocabulary } from "../src/drawer/filters/suggest.ts";

const dateOps = DATES.map((o) => o.op);
const op = (title: string) => [...TYPES, ...DATES].find((o) => o.title === title)!.op;

describe("filter tokens", () => {
  test("tokens split at white space, a quoted value after a colon staying whole", () => {
    assert.deepEqual(tokens(' invoice  app:"Google Chrome"\t-has:link '), ["invoice", 'app:"Google Chrome"', "-has:link"]);
    assert.deepEqual(tokens('app:"unclosed value'), ['app:"unclosed', "value"]);
    assert.deepEqual(tokens(""), []);
  });

  test("filtersOnly keeps the filters, negated ones too, and drops the words", () => {
    const cases: [string, string][] = [
      ['invoice type:url app:"Google Chrome" after:7d', 'type:url app:"Google Chrome" after:7d'],
      ["two words", ""],
      ["-has:link TYPE:json  receipt", "-has:link TYPE:json"],
      ["nope:x type:", "type:"],
    ];
    for (const [query, kept] of cases) assert.equal(filtersOnly(query), kept, query);
  });

  test("toggleFilter turns an option on and off, one at a time in an exclusive section", () => {
    const cases: { query: string; op: string; others?: string[]; result: string }[] = [
      { query: "invoice", op: op("Links"), result: "invoice type:url" },
      { query: "invoice type:url", op: op("Links"), result: "invoice" },
      { query: "invoice TYPE:URL", op: op("Links"), result: "invoice" },
      { query: "  a   b ", op: op("Images"), result: "a b type:image" },
      { query: "x after:today", op: op("Yesterday"), others: dateOps, result: "x after:yesterday before:today" },
      { query: "x after:yesterday before:today", op: op("Yesterday"), others: dateOps, result: "x" },
      { query: "after:7d x", op: op("Last week"), others: dateOps, result: "x after:14d before:7d" },
      // Several types at once: the others are left alone.
      { query: "type:url", op: op("JSON"), result: "type:url type:json" },
    ];
    for (const c of cases) assert.equal(toggleFilter(c.query, c.op, c.others ?? []), c.result, `${c.query} + ${c.op}`);
  });

  test("filterOn needs every token of the option, in any case", () => {
    assert.equal(filterOn("after:yesterday", op("Yesterday")), false);
    assert.equal(filterOn("before:today x AFTER:YESTERDAY", op("Yesterday")), true);
    assert.equal(filterOn("type:urls", op("Links")), false);
  });

  test("appOp quotes a name with white space", () => {
    assert.equal(appOp("Slack"), "app:Slack");
    assert.equal(appOp("Google Chrome"), 'app:"Google Chrome"');
  });
});

describe("suggestions", () => {
  const all = vocabulary(["Slack", "Google Chrome", "Terminal"]);
  const ops = (query: string) => suggestionsFor(query, all).map((s) => s.op);

  test("the vocabulary's labels and order", () => {
    assert.deepEqual(
      vocabulary(["Slack"]).map((s) => `${s.kind}:${s.label}`),
      [
        ...["Links", "Images", "Files", "Text", "JSON", "Long"].map((t) => `Type:${t}`),
        ...["Today", "Yesterday", "This week", "Last week", "Last 30 days"].map((t) => `Date:${t}`),
        ...["Link", "Email", "Phone", "Number", "Code"].map((t) => `Contains:Has ${t}`),
        "App:Slack",
      ],
    );
  });

  test("what a word suggests, in order", () => {
    const cases: [string, string[]][] = [
      ["li", ["type:url", "has:link"]],
      ["ch", ['app:"Google Chrome"']],
      ["to", ["after:today"]],
      ["e", ["has:email"]],
      ["t", ["type:text", "after:today", "after:7d", "app:Terminal"]],
      ["type:", TYPES.map((o) => o.op)],
      ["app:sl", ["app:Slack"]],
      ['app:"goo', ['app:"Google Chrome"']],
      ["has:ph", ["has:phone"]],
      ["HAS:PH", ["has:phone"]],
      ["type:url", []],
      ["nope:x", []],
      ["type:url li", ["has:link"]],
      ["li ", []],
      ["", []],
      // A date's value matches too: "before:" offers the two ranges that end.
      ["before:", ["after:yesterday before:today", "after:14d before:7d"]],
    ];
    for (const [query, expected] of cases) assert.deepEqual(ops(query), expected, JSON.stringify(query));
    // Never more than six, the best first.
    const many = vocabulary(["Safari", "Signal", "Sublime", "Spotify", "Steam", "Skype", "Slack"]);
    assert.deepEqual(
      suggestionsFor("s", many).map((s) => s.label),
      ["Safari", "Signal", "Sublime", "Spotify", "Steam", "Skype"],
    );
  });

  test("lastWord and applied", () => {
    assert.equal(lastWord("invoice li"), "li");
    assert.equal(lastWord("invoice "), "");
    assert.equal(applied("invoice li", "type:url"), "invoice type:url ");
    assert.equal(applied("ch", 'app:"Google Chrome"'), 'app:"Google Chrome" ');
  });

  test("the typed part of a label is found at its start or at a word's start, else none", () => {
    assert.deepEqual(matchIn("Links", "li"), [0, 2]);
    assert.deepEqual(matchIn("Google Chrome", "ch"), [7, 9]);
    assert.deepEqual(matchIn("Google Chrome", 'app:"goo'), [0, 3]);
    assert.equal(matchIn("Links", "type:"), null);
    assert.equal(matchIn("Links", "url"), null);
  });
});

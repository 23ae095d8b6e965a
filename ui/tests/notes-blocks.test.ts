// SPDX-License-Identifier: MIT
// The notes reader's rules that need no page: the fold walker, table cells
// written as tasks, form answers and list indents; and the autosave chain
// against a host whose answers come late.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { formAnswer, itemIndent, readingOf, tickCell, visibleBlocks, type HeldReading } from "../src/notes/base/blocks.ts";
import { Saver, textEdit, type SaveNote } from "../src/notes/base/saver.ts";
import { Latest } from "../src/notes/base/state.ts";
import type { Block, NoteAnswer } from "../src/notes/base/types.ts";

const b = (kind: string, line: number, more: Partial<Block> = {}): Block => ({ kind, line, ...more });

describe("the notes reader's rules", () => {
  test("a closed callout hides its body quotes up to the next block that is not a quote", () => {
    const cases: [string, Block[], number[]][] = [
      [
        "closed, two body lines, a paragraph",
        [b("quote", 0, { fold: "closed", callout: "note" }), b("quote", 1), b("quote", 2), b("text", 3)],
        [0, 3],
      ],
      ["open shows all", [b("quote", 0, { fold: "open" }), b("quote", 1), b("text", 2)], [0, 1, 2]],
      // A paragraph ends the hiding: a later plain quote shows.
      ["hiding ends at a non-quote", [b("quote", 0, { fold: "closed" }), b("text", 1), b("quote", 2)], [0, 1, 2]],
      // A second folding quote decides for itself.
      ["next fold reopens", [b("quote", 0, { fold: "closed" }), b("quote", 1), b("quote", 2, { fold: "open" }), b("quote", 3)], [0, 2, 3]],
      ["no folds", [b("quote", 0), b("quote", 1)], [0, 1]],
    ];
    for (const [name, blocks, lines] of cases) assert.deepEqual(visibleBlocks(blocks).map((x) => x.line), lines, name);
  });

  test("table cells written as tasks", () => {
    const cases: [string, { checked: boolean; rest: string } | null][] = [
      ["[x] shipped ", { checked: true, rest: "shipped" }],
      ["[X]", { checked: true, rest: "" }],
      ["[ ]  later", { checked: false, rest: "later" }],
      ["[y] no", null],
      [" [x] lead space", null],
      ["plain", null],
    ];
    for (const [raw, expected] of cases) assert.deepEqual(tickCell(raw), expected, raw);
  });

  test("form answers by field kind", () => {
    const field = (kind: string) => ({ label: "L", kind, options: ["a", "b", "c"], required: false });
    const cases: [string, Parameters<typeof formAnswer>[1], string][] = [
      ["multi", { ticked: ["a", "c"] }, "a, c"],
      ["multi", {}, ""],
      ["checkbox", {}, "No"],
      ["checkbox", { checked: true }, "Yes"],
      ["rating", {}, ""],
      ["rating", { stars: 3 }, "★★★"],
      ["long", { text: "line one\nline | two" }, "line one\nline | two"],
      ["choice", { text: "" }, ""],
      ["phone", { text: "+49 30 1" }, "+49 30 1"],
    ];
    for (const [kind, value, expected] of cases) assert.equal(formAnswer(field(kind), value), expected, `${kind} ${JSON.stringify(value)}`);
  });

  test("an item two levels deep inside one quote is indented 58 px", () => {
    assert.equal(itemIndent({ depth: 2, quote: 1 }), 58);
    assert.equal(itemIndent({}), 0);
  });

  test("only the newest numbered request counts", () => {
    const latest = new Latest();
    const first = latest.next();
    const second = latest.next();
    assert.equal(latest.current(first), false);
    assert.equal(latest.current(second), true);
  });
});

/** A host whose noteSave answers wait until the test lets them go. */
function lateHost() {
  const sent: Record<string, unknown>[] = [];
  const answers: { resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  return {
    sent,
    send(params: Record<string, unknown>): Promise<unknown> {
      sent.push(params);
      return new Promise((resolve, reject) => answers.push({ resolve, reject }));
    },
    async answer(value: unknown = null) {
      answers.shift()?.resolve(value);
      await new Promise((r) => setImmediate(r));
    },
    async fail() {
      answers.shift()?.reject(new Error("store failed"));
      await new Promise((r) => setImmediate(r));
    },
  };
}

describe("a note read again from what the page holds", () => {
  const held: HeldReading = {
    content: "mine",
    contentAt: 5,
    blocks: [b("heading", 0), b("toc", 1), b("text", 2), b("table", 3, { lines: [3, 5] }), b("text", 6)],
    blocksAt: 4,
  };
  const answer = (more: Partial<NoteAnswer>): NoteAnswer =>
    ({ meta: { id: "1", title: "T", tags: [], isFavorite: false, icon: "", pinned: false, created: 0, modified: 0, revision: 5 }, headings: [], words: 1, characters: 4, tasks: { open: 0, done: 0 }, links: { linksTo: [], linkedFrom: [], mentionedIn: [] }, ...more }) as NoteAnswer;

  test("the blocks after each change move, their rows too, and every table of contents lists the new headings", () => {
    const toc = [{ level: 1, title: "A", line: 0 }, { level: 2, title: "New", line: 3 }];
    const edits = [
      // A heading put in at line 3: the table and the text after it move one line down.
      { at: 2, remove: 1, blocks: [b("text", 2), b("heading", 3)], shift: 1, toc },
      // Then the table's first line removed: it moves back up, and so does the text after it.
      { at: 4, remove: 1, blocks: [b("table", 4, { lines: [4] })], shift: -1 },
    ];
    const note = readingOf(answer({ blockEdits: edits }), held);
    assert.ok(note);
    assert.deepEqual(
      note.blocks.map((x) => [x.kind, x.line, x.lines ?? null]),
      [["heading", 0, null], ["toc", 1, null], ["text", 2, null], ["heading", 3, null], ["table", 4, [4]], ["text", 6, null]],
    );
    assert.deepEqual(note.blocks[1].headings, toc);
    // The text left out is the page's; the note now holds blocks of the revision read.
    assert.equal(note.content, "mine");
    assert.equal(note.blocksAt, 5);
    // What the page held is not changed under it.
    assert.deepEqual(held.blocks.map((x) => x.line), [0, 1, 2, 3, 6]);
    assert.deepEqual(held.blocks[3].lines, [3, 5]);
    assert.equal(held.blocks[1].headings, undefined);
  });

  test("an answer that needs what the page did not hold is refused, so the note is read whole", () => {
    const cases: [string, NoteAnswer, HeldReading | null, boolean][] = [
      ["no text, and the page's is of another revision", answer({ blocks: [] }), { ...held, contentAt: 4 }, false],
      ["no text, nothing held", answer({ blocks: [] }), null, false],
      ["a change past the blocks held", answer({ content: "x", blockEdits: [{ at: 4, remove: 2, blocks: [], shift: 0 }] }), held, false],
      ["a change, nothing held", answer({ content: "x", blockEdits: [{ at: 0, remove: 0, blocks: [], shift: 0 }] }), null, false],
      ["neither blocks nor changes", answer({ content: "x" }), held, false],
      ["the text and all the blocks", answer({ content: "theirs", blocks: [b("text", 0)] }), null, true],
    ];
    for (const [name, given, from, made] of cases) assert.equal(readingOf(given, from) !== null, made, name);
    // Another writer's text comes whole, with the changes to the page's blocks.
    const theirs = readingOf(answer({ content: "theirs", blockEdits: [{ at: 0, remove: 5, blocks: [b("text", 0)], shift: 0 }] }), held);
    assert.equal(theirs?.content, "theirs");
    assert.deepEqual(theirs?.blocks, [b("text", 0)]);
  });
});

describe("what a save sends", () => {
  test("the one stretch that changed, never splitting a surrogate pair", () => {
    const big = "x".repeat(200_000);
    const rows: [string, string, string, { at: number; remove: number; text: string }][] = [
      ["same", "abc", "abc", { at: 3, remove: 0, text: "" }],
      ["typed at the end", "abc", "abcd", { at: 3, remove: 0, text: "d" }],
      ["typed at the start", "abc", "zabc", { at: 0, remove: 0, text: "z" }],
      ["deleted in the middle", "abcdef", "abef", { at: 2, remove: 2, text: "" }],
      ["replaced", "abcdef", "abXYef", { at: 2, remove: 2, text: "XY" }],
      ["a letter doubled", "aaa", "aaaa", { at: 3, remove: 0, text: "a" }],
      ["emptied", "abc", "", { at: 0, remove: 3, text: "" }],
      ["one emoji for another sharing its high half", "a\u{1F600}b", "a\u{1F601}b", { at: 1, remove: 2, text: "\u{1F601}" }],
      ["a key in the middle of a long text", `${big}${big}`, `${big}!${big}`, { at: 200_000, remove: 0, text: "!" }],
      ["a change past the first stretches", `${big}a${big}`, `${big}b${big}`, { at: 200_000, remove: 1, text: "b" }],
    ];
    for (const [name, before, after, want] of rows) {
      const edit = textEdit(before, after);
      assert.deepEqual(edit, want, name);
      assert.equal(before.slice(0, edit.at) + edit.text + before.slice(edit.at + edit.remove), after, name);
    }
  });
});

describe("the autosave chain", () => {
  function setup() {
    const host = lateHost();
    const note: SaveNote = { id: "n1", title: "T", content: "a", revision: 4 };
    const draft = { title: "T", content: "a" };
    const failures: unknown[] = [];
    let open: SaveNote | null = note;
    const saver = new Saver({
      note: () => open,
      draft: () => draft,
      send: (p) => host.send(p),
      saved: (id, title, content, answer) => {
        if (!open || open.id !== id) return;
        open.content = content;
        if (title.trim()) open.title = title.trim();
        const revision = (answer as { revision?: number } | null)?.revision;
        if (typeof revision === "number") open.revision = revision;
      },
      failed: (e) => {
        failures.push(e);
      },
    });
    return { host, note, draft, failures, saver, close: () => (open = null) };
  }

  test("nothing is sent when the draft equals the note, unless forced", async () => {
    const { host, saver } = setup();
    await saver.saveNow();
    assert.equal(host.sent.length, 0);
    const forced = saver.saveNow(true);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(host.sent, [{ id: "n1", title: "T", edit: { at: 1, remove: 0, text: "" }, force: true, revision: 4 }]);
    await host.answer();
    await forced;
  });

  test("saves wait for the one before, take the draft as they go out and carry the latest revision", async () => {
    const { host, note, draft, saver } = setup();
    draft.content = "ab";
    const first = saver.saveNow();
    await new Promise((r) => setImmediate(r));
    draft.content = "abc";
    const second = saver.saveNow();
    await new Promise((r) => setImmediate(r));
    // The second waits: only one request is out.
    assert.equal(host.sent.length, 1);
    draft.content = "abcd";
    await host.answer({ revision: 5 });
    await first;
    assert.equal(note.content, "ab");
    assert.equal(host.sent.length, 2);
    // Sent as the draft is now, from the revision the first save answered: only what changed since.
    assert.deepEqual(host.sent[1], { id: "n1", title: "T", edit: { at: 2, remove: 0, text: "cd" }, force: false, revision: 5 });
    await host.answer({ revision: 6 });
    await second;
    assert.equal(note.content, "abcd");
    assert.equal(saver.busy(), false);
  });

  test("a save asked with the draft as it was sends that, and the next one only what changed after it", async () => {
    const { host, draft, saver } = setup();
    draft.content = "a!";
    const first = saver.saveNow(false, { title: "T", content: "a!" });
    // Typed since, far off: not in the first save.
    draft.content = "Xa!";
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(host.sent[0].edit, { at: 1, remove: 0, text: "!" });
    await host.answer({ revision: 5 });
    await first;
    const second = saver.saveNow();
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(host.sent[1], { id: "n1", title: "T", edit: { at: 0, remove: 0, text: "X" }, force: false, revision: 5 });
    await host.answer({ revision: 6 });
    await second;
  });

  test("a failed save keeps the draft different, so the next save tries again; each tells whether it reached the host", async () => {
    const { host, draft, failures, saver } = setup();
    draft.content = "changed";
    const going = saver.saveNow(true);
    await new Promise((r) => setImmediate(r));
    await host.fail();
    assert.equal(await going, false);
    assert.equal(failures.length, 1);
    const again = saver.saveNow();
    await new Promise((r) => setImmediate(r));
    assert.equal(host.sent.length, 2);
    assert.deepEqual(host.sent[1].edit, { at: 0, remove: 1, text: "changed" });
    await host.answer();
    assert.equal(await again, true);
  });

  test("a save still queued when its note closes is dropped; busy while one is out", async () => {
    const { host, draft, saver, close } = setup();
    draft.content = "x";
    const first = saver.saveNow();
    draft.content = "xy";
    const second = saver.saveNow();
    await new Promise((r) => setImmediate(r));
    assert.equal(saver.busy(), true);
    close();
    await host.answer();
    await first;
    await second;
    assert.equal(host.sent.length, 1);
    assert.equal(saver.busy(), false);
  });

  test("scheduling marks a save pending until it starts", async () => {
    const { host, draft, saver } = setup();
    draft.title = "New";
    saver.schedule();
    assert.equal(saver.pending, true);
    assert.equal(saver.busy(), true);
    const now = saver.saveNow();
    assert.equal(saver.pending, false);
    await new Promise((r) => setImmediate(r));
    assert.equal(host.sent[0].title, "New");
    await host.answer();
    await now;
  });
});

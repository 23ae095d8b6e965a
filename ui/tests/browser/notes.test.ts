// SPDX-License-Identifier: MIT
// The notes window in headless Chromium, against the preview server and the
// real host: a note is made, written, tagged, found, linked, restored from a
// version, deleted and brought back; note text is drawn as text; a host event
// while typing keeps what was typed; a refused save keeps it too; the keys
// typed just before the window closes or the app quits reach the host before
// the page lets the shell go on.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, kShellStandIn, openPage, screenshot, startHarness, toastSaid, waitFor, waitForCommand } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

interface NoteAnswer {
  meta: { id: string; title: string; tags: string[]; icon: string };
  content: string;
  links: { linkedFrom: { id: string; title: string }[] };
}

async function call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result as T;
}

async function makeNote(title: string, content: string, tags: string[] = []): Promise<string> {
  const made = await call<{ id: string }>("noteSave", { id: null, title, content, tags, force: true });
  return made.id;
}

async function getNote(id: string): Promise<NoteAnswer | null> {
  return call<NoteAnswer | null>("noteGet", { id, colors: {} });
}

async function openNotes(): Promise<Page> {
  const opened = await openPage(harness, "/notes.html");
  page = opened.page;
  await page.setViewportSize({ width: 1200, height: 760 });
  await hostSettled(page);
  return page;
}

async function openCard(p: Page, id: string): Promise<void> {
  await p.locator(`.nb-card[data-id="${id}"]`).click();
  await p.locator(`.nb-card.selected[data-id="${id}"]`).waitFor({ timeout: kWaitMs });
  await hostSettled(p);
}

before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("Notes window", () => {
  test("make a note, write it with a link, tag it, find it and follow the link", async () => {
    const p = await openNotes();
    await p.locator(".nb-new").click();
    const title = p.locator(".nb-title");
    await title.waitFor({ timeout: kWaitMs });
    await title.fill("Trip plan");
    await title.press("Enter");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.pressSequentially("- [ ] book train");
    await editor.press("Enter");
    // The list carries on with an unticked task.
    assert.equal(await editor.inputValue(), "- [ ] book train\n- [ ] ");
    await editor.pressSequentially("see [[Packing li");
    const row = p.locator(".nb-typeahead-row", { hasText: 'New note "Packing li"' });
    await row.waitFor({ timeout: kWaitMs });
    await editor.pressSequentially("st");
    await p.locator(".nb-typeahead-row", { hasText: 'New note "Packing list"' }).waitFor({ timeout: kWaitMs });
    await editor.press("Enter");
    assert.equal(await editor.inputValue(), "- [ ] book train\n- [ ] see [[Packing list]]");
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    const id = (await p.locator(".nb-card.selected").getAttribute("data-id")) ?? "";
    const saved = await getNote(id);
    assert.equal(saved?.meta.title, "Trip plan");
    assert.equal(saved?.content, "- [ ] book train\n- [ ] see [[Packing list]]");

    // Tag it through the Tags menu's New tag.
    await p.locator('.nb-tool[title="Tags"]').click();
    await p.locator(".menu-item", { hasText: "New tag" }).click();
    await p.locator(".ask-text-field").fill("travel");
    await p.locator(".ask-text-field").press("Enter");
    await p.locator(".nb-tag-chip", { hasText: "travel" }).waitFor({ timeout: kWaitMs });
    await p.locator(".nb-tags .nb-side-row", { hasText: "travel" }).waitFor({ timeout: kWaitMs });
    assert.deepEqual((await getNote(id))?.meta.tags, ["travel"]);

    // Search: the note is found by a word of its text; a word in no note finds nothing.
    await makeNote("Other", "nothing to see");
    // The new note is listed first, so a count of one below is the search's answer, not the list before it.
    await waitFor(async () => (await p.locator(".nb-card").count()) === 2, "the other note listed");
    await p.locator(".nb-search input").fill("train");
    await waitFor(async () => (await p.locator(".nb-card").count()) === 1, "one match");
    assert.equal(await p.locator(".nb-card").getAttribute("data-id"), id);
    await p.locator(".nb-search input").fill("zzqqxx");
    await p.locator(".nb-list-empty", { hasText: "No notes match." }).waitFor({ timeout: kWaitMs });
    await p.locator(".nb-search input").fill("");
    await waitFor(async () => (await p.locator(".nb-card").count()) === 2, "both notes");
    await screenshot(p, "notes-reading");

    // The link to a note that does not exist yet: a missing chip that makes it.
    const chip = p.locator(".nb-link-chip.missing", { hasText: "Packing list" });
    await chip.waitFor({ timeout: kWaitMs });
    assert.equal(await chip.getAttribute("title"), 'Make "Packing list"');
    await p.locator(".nb-read .nb-note-link", { hasText: "Packing list" }).click();
    await waitFor(async () => (await p.locator(".nb-title").inputValue()) === "Packing list", "the linked note open");
    await p.locator(".nb-link-chip", { hasText: "Trip plan" }).waitFor({ timeout: kWaitMs });
    const made = (await p.locator(".nb-card.selected").getAttribute("data-id")) ?? "";
    assert.notEqual(made, id);
    assert.deepEqual((await getNote(made))?.links.linkedFrom.map((l) => l.id), [id]);
  });

  test("restore an older version, delete the note and bring it back whole", async () => {
    const id = await makeNote("Versioned", "first text");
    const p = await openNotes();
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.fill("second text");
    await p.keyboard.press("Control+s");
    await toastSaid(p, "Saved", kWaitMs);
    await editor.fill("third text");
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, "third text");

    await p.locator(".nb-more").click();
    await screenshot(p, "notes-more-menu");
    await p.locator(".menu-item", { hasText: "Versions" }).click();
    const rows = p.locator(".nb-pick-row");
    await rows.first().waitFor({ timeout: kWaitMs });
    // Light the version holding the first text and restore it.
    const count = await rows.count();
    let found = -1;
    for (let i = 0; i < count && found < 0; i++) {
      await rows.nth(i).click();
      if ((await p.locator(".nb-pick-text").textContent()) === "first text") found = i;
    }
    assert.ok(found >= 0, "a version holds the first text");
    await p.locator(".panel .sheet-button.primary", { hasText: "Restore this version" }).click();
    await toastSaid(p, "Version restored", kWaitMs);
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, "first text");
    assert.equal(await p.locator(".nb-read .nb-p").first().textContent(), "first text");

    await call("noteDetails", { id, icon: "🧪" });
    await call("noteDetails", { id, tags: ["lab"] });
    await p.locator(".nb-more").click();
    await p.locator(".menu-item", { hasText: "Delete note" }).click();
    await p.locator(".nb-placeholder").waitFor({ timeout: kWaitMs });
    await waitFor(async () => (await p.locator(`.nb-card[data-id="${id}"]`).count()) === 0, "the card gone");
    await p.locator(".toast .toast-action", { hasText: "Undo" }).click();
    await p.locator(`.nb-card.selected[data-id="${id}"]`).waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    const back = await getNote(id);
    assert.equal(back?.content, "first text");
    assert.equal(back?.meta.icon, "🧪");
    assert.deepEqual(back?.meta.tags, ["lab"]);
    const versions = await call<{ content: string }[]>("noteVersions", { id });
    assert.ok(versions.some((v) => v.content === "first text"), "the versions came back with it");
  });

  test("a refused save is never shown as saved, and leaving the editor keeps what was typed", async () => {
    const id = await makeNote("Refused", "kept text");
    const p = await openNotes();
    await openCard(p, id);
    // The host refuses every save from here on, as one that has gone away does.
    const rpcUrl = (url: URL) => url.pathname === "/rpc";
    await p.route(
      rpcUrl,
      async (route) => {
        const body = route.request().postDataJSON() as { method?: string } | null;
        if (body?.method === "noteSave") await route.fulfill({ contentType: "application/json", body: JSON.stringify({ error: "The host process stopped" }) });
        else await route.fallback();
      },
    );
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.press("End");
    await editor.pressSequentially(" and more");
    await p.keyboard.press("Control+s");
    await toastSaid(p, "The note could not be saved", kWaitMs);
    await hostSettled(p);
    assert.equal(await p.locator(".toast", { hasText: /^Saved$/ }).count(), 0, "no Saved after a refusal");

    // Leaving the editor: the save is refused, so the editor stays with the text in it.
    await p.keyboard.press("Escape");
    await hostSettled(p);
    await toastSaid(p, "The note could not be saved", kWaitMs);
    assert.equal(await p.locator(".nb-editor").inputValue(), "kept text and more");

    // Once the host takes saves again, the text reaches it.
    await p.unroute(rpcUrl);
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, "kept text and more");
  });

  test("a save refused because another writer changed the note keeps the typed text in a copy", async () => {
    const id = await makeNote("Shared", "base");
    const p = await openNotes();
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.press("End");
    await editor.pressSequentially(" mine");
    // Another writer saves the note meanwhile; the page is editing, so it keeps its reading.
    await call("noteSave", { id, title: "Shared", content: "base theirs", force: false });
    await p.keyboard.press("Escape");
    await toastSaid(p, "This note was changed elsewhere. Your text is kept in a copy.", kWaitMs);
    await hostSettled(p);
    // Their text stays in the note; mine is in a note of its own, open on screen.
    assert.equal((await getNote(id))?.content, "base theirs");
    const copy = (await p.locator(".nb-card.selected").getAttribute("data-id")) ?? "";
    assert.notEqual(copy, id);
    const kept = await getNote(copy);
    assert.equal(kept?.content, "base mine");
    assert.equal(kept?.meta.title, "Shared (your copy)");
    assert.equal(await p.locator(".nb-title").inputValue(), "Shared (your copy)");
    assert.equal(await p.locator(".toast", { hasText: /^Saved$/ }).count(), 0);

    // Typing goes on into the copy.
    await p.locator(".nb-editor").press("End");
    await p.locator(".nb-editor").pressSequentially("!");
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(copy))?.content, "base mine!");
    assert.equal((await getNote(id))?.content, "base theirs");
  });

  test("a long note: a save sends only what changed, and the reader draws what can be seen first", async () => {
    const lines: string[] = [];
    for (let i = 0; i < 20_000; i++) lines.push(i % 500 === 0 ? `## Part ${i / 500}` : `Line ${i} of a long note`);
    const text = lines.join("\n");
    const id = await makeNote("Long", text);
    const p = await openNotes();
    const saves: Record<string, unknown>[] = [];
    p.on("request", (request) => {
      const body = request.method() === "POST" && request.url().endsWith("/rpc") ? (request.postDataJSON() as { method?: string; params?: Record<string, unknown> }) : null;
      if (body?.method === "noteSave" && body.params) saves.push(body.params);
    });
    await openCard(p, id);
    const drawn = () => p.locator(".nb-note .nb-read > [data-line]").count();
    // Only the start of the note is drawn until the reader is scrolled: the count stops growing well short of the whole.
    const settledCount = async () => {
      let last = -1;
      for (;;) {
        const now = await drawn();
        if (now === last) return now;
        last = now;
        await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
      }
    };
    assert.ok((await settledCount()) < lines.length / 2, `${await drawn()} blocks drawn at once`);

    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.evaluate((area: HTMLTextAreaElement) => area.setSelectionRange(12, 12));
    await editor.pressSequentially("!");
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, `${text.slice(0, 12)}!${text.slice(12)}`);
    assert.ok(saves.length > 0);
    for (const save of saves) {
      assert.equal(save.content, undefined, "the whole text was sent");
      assert.deepEqual(save.edit, { at: 12, remove: 0, text: "!" });
    }

    // Scrolled to the end of what is drawn, the reader draws more.
    const before = await settledCount();
    assert.ok(before < lines.length / 2, `${before} blocks drawn after leaving the editor`);
    await p.locator(".nb-note .nb-read > [data-line]").last().scrollIntoViewIfNeeded();
    await waitFor(async () => (await drawn()) > before, "more drawn by scrolling");
    // The outline's last heading is reached: the rest is drawn and scrolled to.
    await p.locator(".nb-more").click();
    await p.locator(".menu-item", { hasText: "Outline" }).click();
    await p.locator(".menu-item", { hasText: "Part 39" }).click();
    assert.equal(await drawn(), lines.length);
    await p.locator(".nb-note .nb-read > [data-line]", { hasText: "Part 39" }).waitFor({ timeout: kWaitMs });
  });

  test("a long note left after typing shows what was typed from only what changed; another writer's text still comes", async () => {
    const lines: string[] = [];
    for (let i = 0; i < 20_000; i++) lines.push(i % 500 === 0 ? `## Part ${i / 500}` : `Line ${i} of a long note`);
    const text = lines.join("\n");
    const id = await makeNote("Long read", text);
    const p = await openNotes();
    const reads: Record<string, unknown>[] = [];
    p.on("response", (response) => {
      const request = response.request();
      const body = request.method() === "POST" && request.url().endsWith("/rpc") ? (request.postDataJSON() as { method?: string } | null) : null;
      if (body?.method === "noteGet") void response.json().then((answer: { result?: Record<string, unknown> }) => reads.push(answer.result ?? {}), () => {});
    });
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    const saves: { edit?: { text: string; remove: number } }[] = [];
    p.on("request", (request) => {
      const body = request.method() === "POST" && request.url().endsWith("/rpc") ? (request.postDataJSON() as { method?: string; params?: (typeof saves)[0] }) : null;
      if (body?.method === "noteSave" && body.params) saves.push(body.params);
    });
    // A word at the end, then at once a heading typed at the start of line 3, which pushes every line after it one down.
    await p.keyboard.press("Control+End");
    await editor.pressSequentially(" end");
    await p.keyboard.press("Control+Home");
    for (let i = 0; i < 3; i++) await p.keyboard.press("ArrowDown");
    await editor.pressSequentially("## Fresh");
    await editor.press("Enter");
    reads.length = 0;
    await p.keyboard.press("Escape");
    const line = (n: number) => p.locator(`.nb-note .nb-read > [data-line="${n}"]`);
    await line(3).waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    const typed = [...lines.slice(0, 3), "## Fresh", ...lines.slice(3, -1), `${lines[lines.length - 1]} end`];
    assert.equal((await getNote(id))?.content, typed.join("\n"));
    // Each save carried what was typed near it, never the stretch between the two places.
    assert.ok(saves.length >= 2, `${saves.length} saves`);
    for (const save of saves) assert.ok(save.edit && save.edit.text.length <= 12 && save.edit.remove === 0, JSON.stringify(save.edit));
    assert.equal((await line(3).textContent())?.trim(), "Fresh");
    assert.equal((await line(4).textContent())?.trim(), "Line 3 of a long note");
    // The reading after leaving came without the text and with only the blocks that changed.
    const leave = reads.find((r) => "blockEdits" in r);
    assert.ok(leave, `reads: ${JSON.stringify(reads.map((r) => Object.keys(r)))}`);
    assert.equal("content" in leave, false);
    for (const edit of leave.blockEdits as { blocks: unknown[] }[]) assert.ok(edit.blocks.length < 10);
    // Far down, the moved blocks carry their new lines: the outline reaches the last part where the text has it.
    await p.locator(".nb-more").click();
    await p.locator(".menu-item", { hasText: "Outline" }).click();
    await p.locator(".menu-item", { hasText: "Part 39" }).click();
    assert.equal((await line(typed.indexOf("## Part 39")).textContent())?.trim(), "Part 39");
    assert.equal(await p.locator(".nb-note .nb-read > [data-line]").count(), typed.length);

    // Another writer's change reaches the reader, text and blocks.
    const theirs = ["Their first line", ...typed];
    await call("noteSave", { id, title: "Long read", content: theirs.join("\n"), force: false });
    await waitFor(async () => (await line(0).textContent())?.trim() === "Their first line", "the other writer's line drawn");
    assert.equal((await line(4).textContent())?.trim(), "Fresh");

    // Typing after that is saved to the right place, and shown after leaving.
    await p.keyboard.press("Control+e");
    await editor.waitFor({ timeout: kWaitMs });
    assert.equal(await editor.evaluate((area: HTMLTextAreaElement) => area.value.slice(0, 16)), "Their first line");
    await editor.evaluate((area: HTMLTextAreaElement) => area.setSelectionRange(16, 16));
    await editor.pressSequentially(", and mine");
    await p.keyboard.press("Escape");
    await waitFor(async () => (await line(0).textContent())?.trim() === "Their first line, and mine", "the typed words drawn");
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, ["Their first line, and mine", ...typed].join("\n"));
    assert.equal((await line(5).textContent())?.trim(), "Line 3 of a long note");
  });

  test("a long note's save refused because another writer changed it keeps the typed text in a copy", async () => {
    const lines: string[] = [];
    for (let i = 0; i < 20_000; i++) lines.push(`Line ${i} of a long note`);
    const text = lines.join("\n");
    const id = await makeNote("Long shared", text);
    const p = await openNotes();
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.evaluate((area: HTMLTextAreaElement) => area.setSelectionRange(6, 6));
    await editor.pressSequentially(" mine");
    await call("noteSave", { id, title: "Long shared", content: `theirs\n${text}`, force: false });
    await p.keyboard.press("Escape");
    await toastSaid(p, "This note was changed elsewhere. Your text is kept in a copy.", kWaitMs);
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, `theirs\n${text}`);
    const copy = (await p.locator(".nb-card.selected").getAttribute("data-id")) ?? "";
    assert.notEqual(copy, id);
    assert.equal((await getNote(copy))?.content, `Line 0 mine${text.slice(6)}`);
    // Typing goes on into the copy, and leaving shows it.
    const lineEnd = "Line 0 mine of a long note".length;
    await p.locator(".nb-editor").evaluate((area: HTMLTextAreaElement, at: number) => area.setSelectionRange(at, at), lineEnd);
    await p.locator(".nb-editor").pressSequentially("!");
    await p.keyboard.press("Escape");
    const first = p.locator('.nb-note .nb-read > [data-line="0"]');
    await first.waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await first.textContent())?.trim(), "Line 0 mine of a long note!");
    assert.equal((await getNote(copy))?.content, `Line 0 mine of a long note!${text.slice(lines[0].length)}`);
    assert.equal((await getNote(id))?.content, `theirs\n${text}`);
  });

  test("a long note edited through a part of it: typing at both ends, moving by keys and by scrolling, a cut across the part's edge, undo and select all lose no word", async () => {
    const lines: string[] = [];
    for (let i = 0; i < 12_000; i++) lines.push(`Line ${i} of a long note`);
    let model = lines.join("\n");
    const id = await makeNote("Parted", model);
    const p = await openNotes();
    await harness.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    const held = () => editor.evaluate((area: HTMLTextAreaElement) => area.value);
    const shownLines = async () => {
      const words = (await p.locator(".nb-part-lines").textContent()) ?? "";
      const m = /Lines ([\d,]+)–([\d,]+) of ([\d,]+)/.exec(words);
      assert.ok(m, words);
      return m.slice(1).map((n) => Number(n.replaceAll(",", "")));
    };
    assert.ok((await held()).length < model.length / 4, "the text area holds only a part");
    assert.deepEqual((await shownLines())[0], 1);
    assert.equal((await shownLines())[2], 12_000);
    /** Where the caret is in the whole note: its line's text (each line is unique) and its place in the line. */
    const caretInNote = async () => {
      const { text, at } = await editor.evaluate((area: HTMLTextAreaElement) => ({ text: area.value, at: area.selectionStart }));
      const start = text.lastIndexOf("\n", at - 1) + 1;
      const end = text.indexOf("\n", at);
      const line = text.slice(start, end < 0 ? text.length : end);
      const found = model.indexOf(`\n${line}\n`);
      assert.ok(found >= 0 && model.indexOf(`\n${line}\n`, found + 1) < 0, `caret line ${JSON.stringify(line)} is one line of the note`);
      return found + 1 + (at - start);
    };
    const type = async (words: string) => {
      const at = await caretInNote();
      await editor.pressSequentially(words);
      model = model.slice(0, at) + words + model.slice(at);
    };

    // The note's two ends, by keys.
    await p.keyboard.press("Control+End");
    await editor.pressSequentially(" end");
    model += " end";
    assert.ok((await held()).endsWith("Line 11999 of a long note end"));
    assert.equal((await shownLines())[1], 12_000);
    await p.keyboard.press("Control+Home");
    await editor.pressSequentially("Top ");
    model = `Top ${model}`;
    assert.ok((await held()).startsWith("Top Line 0 of"));

    // Scrolled with the wheel far past the part's first end, the text is still there to click into and type in.
    await editor.hover();
    for (let i = 0; i < 400 && (await shownLines())[0] < 5000; i++) await p.mouse.wheel(0, 2000);
    assert.ok((await shownLines())[0] >= 5000, `scrolled to line ${(await shownLines())[0]}`);
    await editor.click({ position: { x: 200, y: 120 } });
    await p.keyboard.press("Home");
    const clicked = await caretInNote();
    assert.ok(clicked > model.indexOf("Line 5000 of"), `clicked at ${clicked}`);
    await type("mid ");

    // Page Down far past the part's other end: the caret goes on down the note.
    const startLine = model.slice(0, await caretInNote()).split("\n").length;
    for (let i = 0; i < 60; i++) await p.keyboard.press("PageDown");
    await p.keyboard.press("Home");
    const pagedLine = model.slice(0, await caretInNote()).split("\n").length;
    assert.ok(pagedLine - startLine > 1200, `paged from line ${startLine} to ${pagedLine}`);
    await type("pg ");

    // A selection made by keys across the part's edge is whole, and a cut takes all of it.
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Home");
    const from = await caretInNote();
    for (let i = 0; i < 60; i++) await p.keyboard.press("Shift+PageDown");
    const selected = await editor.evaluate((area: HTMLTextAreaElement) => area.value.slice(area.selectionStart, area.selectionEnd));
    assert.ok(selected.split("\n").length > 1200, `${selected.split("\n").length} lines selected`);
    assert.equal(selected, model.slice(from, from + selected.length));
    await p.keyboard.press("Control+x");
    assert.equal(await p.evaluate(() => navigator.clipboard.readText()), selected);
    const beforeCut = model;
    model = model.slice(0, from) + model.slice(from + selected.length);

    // Undo from the other end of the note brings the cut text back where it was; redo cuts it again, undo again.
    const cut = model;
    await p.keyboard.press("Control+End");
    await p.keyboard.press("Control+z");
    model = beforeCut;
    assert.equal(await caretInNote(), from);
    assert.equal(await editor.evaluate((area: HTMLTextAreaElement) => area.value.slice(area.selectionStart, area.selectionEnd)), selected);
    await p.keyboard.press("Control+Shift+z");
    model = cut;
    assert.equal(await caretInNote(), from);
    await p.keyboard.press("Control+End");
    await p.keyboard.press("Control+z");
    model = beforeCut;
    // The cut text pasted at the end.
    await p.keyboard.press("Control+End");
    await p.keyboard.press("Control+v");
    model += selected;
    await waitFor(async () => (await held()).endsWith(selected), "the paste");

    // Select all takes the whole note.
    await p.keyboard.press("Control+a");
    await p.keyboard.press("Control+c");
    assert.equal(await p.evaluate(() => navigator.clipboard.readText()), model);
    await p.keyboard.press("Control+End");
    await editor.pressSequentially("!");
    model += "!";

    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, model);
  });

  test("in a long note's part, the list newline, Tab, format keys, the link typeahead and an input method work as in a short one", async () => {
    const lines: string[] = [];
    for (let i = 0; i < 12_000; i++) lines.push(`Line ${i} of a long note`);
    let model = lines.join("\n");
    const id = await makeNote("Parted keys", model);
    await makeNote("Linked target", "x");
    const p = await openNotes();
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    // At the end, where the text area's part starts far into the note.
    await p.keyboard.press("Control+End");
    await p.keyboard.press("Enter");
    await editor.pressSequentially("- [ ] first");
    await p.keyboard.press("Enter");
    await editor.pressSequentially("second");
    await p.keyboard.press("Tab");
    await p.keyboard.press("Enter");
    await p.keyboard.press("Enter");
    await p.keyboard.press("Control+b");
    await editor.pressSequentially("strong");
    await p.keyboard.press("End");
    await editor.pressSequentially(" see [[Linked");
    await p.locator(".nb-typeahead-row", { hasText: "Linked target" }).waitFor({ timeout: kWaitMs });
    await p.keyboard.press("Enter");
    model += "\n- [ ] first\n  - [ ] second\n**strong** see [[Linked target]]";
    assert.ok((await editor.inputValue()).endsWith(model.slice(-200)));
    // An input method's composition goes in whole and undoes as one step.
    const ime = await p.context().newCDPSession(p);
    await editor.pressSequentially(" ");
    for (const text of ["に", "にほ", "にほん"]) await ime.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
    await ime.send("Input.insertText", { text: "日本" });
    assert.ok((await editor.inputValue()).endsWith("[[Linked target]] 日本"));
    await p.keyboard.press("Control+z");
    assert.ok((await editor.inputValue()).endsWith("[[Linked target]] "));
    await editor.pressSequentially("end");
    model += " end";
    assert.ok((await editor.inputValue()).length < model.length / 4);
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, model);
  });

  test("a paste that makes the note long turns spell checking off, and the text area holds a part of it from then on", async () => {
    const id = await makeNote("Short", "short");
    const p = await openNotes();
    await openCard(p, id);
    await p.keyboard.press("Control+e");
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    assert.equal(await editor.evaluate((area: HTMLTextAreaElement) => area.spellcheck), true);
    await harness.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await p.evaluate(() => navigator.clipboard.writeText("pasted words ".repeat(20_000)));
    await editor.press("End");
    await editor.press("Control+v");
    await waitFor(async () => (await editor.evaluate((area: HTMLTextAreaElement) => area.spellcheck)) === false, "the paste");
    // From the paste on, the text area holds a part of the text, and undo takes the paste back whole.
    assert.ok((await editor.inputValue()).length < 100_000);
    await p.keyboard.press("Control+z");
    assert.equal(await editor.inputValue(), "short");
    await p.keyboard.press("Control+Shift+z");
    assert.ok((await editor.inputValue()).endsWith("pasted words "));
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, `short${"pasted words ".repeat(20_000)}`);
    await p.keyboard.press("Control+e");
    await editor.waitFor({ timeout: kWaitMs });
    await p.keyboard.press("Control+End");
    await editor.pressSequentially("!");
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, `short${"pasted words ".repeat(20_000)}!`);
  });

  test("note text is drawn as text, never as markup", async () => {
    const hostile = '<script>window.qfRan = 1</script> <img src=x onerror="window.qfRan = 2"> **bold**';
    const id = await makeNote("<b>Title</b>", hostile);
    const p = await openNotes();
    await openCard(p, id);
    const reader = p.locator(".nb-read");
    assert.equal(await reader.locator("img, script, b").count(), 0);
    assert.match((await reader.textContent()) ?? "", /<script>window\.qfRan = 1<\/script> <img src=x onerror="window\.qfRan = 2"> bold/);
    assert.equal(await p.locator(".nb-card-title", { hasText: "<b>Title</b>" }).count(), 1);
    assert.equal(await p.evaluate(() => (globalThis as unknown as { qfRan?: number }).qfRan), undefined);
  });

  test("the icon prompt sets the icon on Return and clears it only on an empty Return", async () => {
    const id = await makeNote("Iconic", "text");
    const p = await openNotes();
    await openCard(p, id);
    const ask = async (keys: (field: ReturnType<Page["locator"]>) => Promise<void>) => {
      await p.locator(".nb-icon").click();
      const field = p.locator(".ask-text-field");
      await field.waitFor({ timeout: kWaitMs });
      await keys(field);
      await field.waitFor({ state: "detached", timeout: kWaitMs });
      await hostSettled(p);
      return (await getNote(id))?.meta.icon;
    };
    assert.equal(await ask((f) => f.fill("⭐").then(() => f.press("Enter"))), "⭐");
    assert.equal(await ask((f) => f.fill("").then(() => f.press("Escape"))), "⭐");
    assert.equal(await ask(async () => p.locator(".nb-title").click()), "⭐");
    assert.equal(await ask((f) => f.fill("  ").then(() => f.press("Enter"))), "");
  });

  test("a host event while typing redraws the list and keeps the typed text", async () => {
    const id = await makeNote("Typing", "start");
    const p = await openNotes();
    await openCard(p, id);
    await p.locator(".nb-tool[title='Side by side']").click();
    const editor = p.locator(".nb-editor");
    await editor.waitFor({ timeout: kWaitMs });
    await editor.press("End");
    await editor.pressSequentially(" and more");
    // Another note changes: the host tells every page.
    await makeNote("Elsewhere", "x");
    await p.locator(".nb-card", { hasText: "Elsewhere" }).waitFor({ timeout: kWaitMs });
    assert.equal(await editor.inputValue(), "start and more");
    await p.locator(".nb-split-read .nb-p", { hasText: "start and more" }).waitFor({ timeout: kWaitMs });
    await screenshot(p, "notes-side-by-side");
    await p.keyboard.press("Escape");
    await p.locator(".nb-read").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await getNote(id))?.content, "start and more");
  });
});

describe("Notes window in the app, when its window closes or the app quits", () => {
  type ClosingWindow = Window & {
    shellCalls: { command: string }[];
    emitShell(name: string, payload: unknown): void;
    watched: string;
    heldAtClose: string | null;
  };

  /** The page under the shell's stand-in, which notes what the host holds for `id` when the page answers `notes_close`. */
  async function openInApp(id: string): Promise<Page> {
    page = await harness.context.newPage();
    await page.addInitScript({ content: kShellStandIn });
    await page.addInitScript(() => {
      const w = window as unknown as ClosingWindow & { __QUILLFERN__: { invoke(command: string, args?: unknown): Promise<unknown> } };
      const invoke = w.__QUILLFERN__.invoke;
      w.heldAtClose = null;
      w.__QUILLFERN__.invoke = async (command, args) => {
        if (command === "notes_close" && w.heldAtClose === null) {
          const note = (await invoke("rpc", { method: "noteGet", params: { id: w.watched, colors: {} } })) as { content: string } | null;
          w.heldAtClose = note?.content ?? "";
        }
        return invoke(command, args);
      };
    });
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.goto(`${harness.server.url}/notes.html`, { waitUntil: "load" });
    await waitForCommand(page, "notes_ready");
    await page.evaluate((watched) => ((window as unknown as ClosingWindow).watched = watched), id);
    await openCard(page, id);
    // The editor opened by a click and the caret put at the end without a key, so no key is recent when the test's keys come.
    await page.locator(".nb-edit-button").click();
    await page.locator(".nb-editor").waitFor({ timeout: kWaitMs });
    await page.evaluate(() => {
      const area = document.querySelector<HTMLTextAreaElement>(".nb-editor")!;
      area.focus();
      area.setSelectionRange(area.value.length, area.value.length);
    });
    return page;
  }

  const commands = (p: Page) => p.evaluate(() => (window as unknown as ClosingWindow).shellCalls.map((c) => c.command));

  test("keys that reach a busy page after it was told the window is closing are saved before it answers", async () => {
    const id = await makeNote("Closing", "start");
    const p = await openInApp(id);
    // The shell's word comes with the first key, and the page is then busy
    // (drawing a long note, say) for a while: the rest of the keys reach it
    // only afterwards, one by one.
    await p.evaluate(() => {
      const w = window as unknown as ClosingWindow;
      const first = () => {
        globalThis.removeEventListener("keydown", first, true);
        w.emitShell("notes-closing", {});
        const end = performance.now() + 600;
        while (performance.now() < end);
      };
      globalThis.addEventListener("keydown", first, true);
    });
    await p.keyboard.type(" and the last words");
    await waitForCommand(p, "notes_close");
    assert.equal(await p.evaluate(() => (window as unknown as ClosingWindow).heldAtClose), "start and the last words");
    const said = await commands(p);
    assert.ok(said.indexOf("notes_saving") >= 0 && said.indexOf("notes_saving") < said.indexOf("notes_close"), said.join(", "));
  });

  test("while a slow save is on its way the page keeps telling the shell it is saving, and answers once the host has it", async () => {
    const id = await makeNote("Slow", "start");
    const p = await openInApp(id);
    // The host takes 1.6 s for each save, as one writing a note of megabytes on a loaded machine may.
    await p.route(
      (url) => url.pathname === "/rpc",
      async (route) => {
        const body = route.request().postDataJSON() as { method?: string } | null;
        if (body?.method === "noteSave") await new Promise((r) => setTimeout(r, 1600));
        await route.fallback();
      },
    );
    await p.locator(".nb-editor").pressSequentially(" typed");
    await p.evaluate(() => (window as unknown as ClosingWindow).emitShell("notes-closing", {}));
    await waitForCommand(p, "notes_close", 20_000);
    assert.equal(await p.evaluate(() => (window as unknown as ClosingWindow).heldAtClose), "start typed");
    const said = await commands(p);
    const signs = said.slice(0, said.indexOf("notes_close")).filter((c) => c === "notes_saving").length;
    // At once, then every half second through the 1.6 s save or more.
    assert.ok(signs >= 3, `${signs} notes_saving before notes_close: ${said.join(", ")}`);
  });
});

// SPDX-License-Identifier: MIT
// The bridge's three answers, wrapper by wrapper: inside the app (a fake
// shell interface answering or rejecting), and outside it (a fake fetch,
// event source, browser clipboard and window.open).
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";

import * as bridge from "../src/kit/bridge.ts";
import type { PageInterface } from "../src/kit/bridge.ts";

const kLinuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
const kWindowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Edg/131.0";

interface Invocation {
  command: string;
  args: Record<string, unknown> | undefined;
}

/** Records every command; answers `answer` or rejects with `failure` (the shell rejects with its text). */
class FakeShell implements PageInterface {
  calls: Invocation[] = [];
  listened: { event: string; handler: (payload: unknown) => void }[] = [];
  answer: unknown = null;
  failure: unknown = undefined;

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    return this.failure === undefined ? Promise.resolve(this.answer) : Promise.reject(this.failure);
  }
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown> {
    this.listened.push({ event, handler });
    return Promise.resolve(() => {});
  }
  convertFileSrc(path: string, scheme: string): string {
    return `${scheme}://localhost/${encodeURIComponent(path)}`;
  }
}

/** The browser side: clipboard, fetch, EventSource and window.open, all recorded. */
class FakeBrowser {
  written: string[] = [];
  clipboardText = "from the browser";
  clipboardRefuses = false;
  fetches: { url: string; init: RequestInit }[] = [];
  fetchBody = "{}";
  fetchStatus = 200;
  opened: unknown[][] = [];
  streams: FakeEventSource[] = [];
}

class FakeEventSource {
  onmessage: ((message: MessageEvent) => void) | null = null;
  constructor(readonly url: string) {
    browser.streams.push(this);
  }
  deliver(data: string): void {
    this.onmessage?.({ data } as MessageEvent);
  }
}

let shell: FakeShell;
let browser: FakeBrowser;
const saved = new Map<string, PropertyDescriptor | undefined>();

function setGlobal(name: string, value: unknown): void {
  if (!saved.has(name)) saved.set(name, Object.getOwnPropertyDescriptor(globalThis, name));
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

function setAgent(agent: string): void {
  setGlobal("navigator", {
    userAgent: agent,
    clipboard: {
      writeText: async (text: string) => {
        if (browser.clipboardRefuses) throw new Error("NotAllowedError");
        browser.written.push(text);
      },
      readText: async () => {
        if (browser.clipboardRefuses) throw new Error("NotAllowedError");
        return browser.clipboardText;
      },
    },
  });
}

function enterApp(): void {
  setGlobal("__QUILLFERN__", shell);
}

function leaveApp(): void {
  setGlobal("__QUILLFERN__", undefined);
}

const flush = () => new Promise((done) => setImmediate(done));

beforeEach(() => {
  shell = new FakeShell();
  browser = new FakeBrowser();
  setAgent(kWindowsAgent);
  setGlobal("fetch", async (url: string, init: RequestInit) => {
    browser.fetches.push({ url, init });
    return new Response(browser.fetchBody, { status: browser.fetchStatus });
  });
  setGlobal("EventSource", FakeEventSource);
  setGlobal("open", (...args: unknown[]) => {
    browser.opened.push(args);
    return null;
  });
  bridge.setDirectPaste(true);
});

afterEach(() => {
  for (const [name, descriptor] of saved) {
    if (descriptor) Object.defineProperty(globalThis, name, descriptor);
    else delete (globalThis as Record<string, unknown>)[name];
  }
  saved.clear();
});

// How a failed command reaches the page: an error object with the shell's
// text, the shell's own rejection passed through, or a fixed answer.
const kRejectsError = Symbol("rejects with an error object");
const kRejectsRaw = Symbol("the rejection reaches the caller");

interface WrapperRow {
  name: string;
  run: () => unknown;
  command: string;
  args: Record<string, unknown>;
  answer: unknown; // what the fake shell answers
  inApp: unknown; // what the wrapper then answers
  onFailure: unknown; // kRejectsError, kRejectsRaw, or the answer
  outside: unknown;
  agent?: string;
}

const used = { text: "hello", picture: "pic-1" };
const area = { x: 1, y: 2, w: 3, h: 4 };
const scan = { lines: [{ text: "a b", words: [{ text: "a", ...area }] }], faces: [area], width: 10, height: 20 };

const rows: WrapperRow[] = [
  { name: "saveSlot", run: () => bridge.saveSlot(3), command: "save_slot", args: { slot: 3 }, answer: { saved: 3 }, inApp: { saved: 3 }, onFailure: kRejectsError, outside: undefined },
  { name: "pasteExpansion", run: () => bridge.pasteExpansion("hi", 2), command: "paste_expansion", args: { text: "hi", erase: 2 }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "pauseHotkeys", run: () => bridge.pauseHotkeys(true), command: "pause_hotkeys", args: { paused: true }, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "appIconOf", run: () => bridge.appIconOf("Code"), command: "app_icon", args: { name: "Code" }, answer: "data:image/png;base64,AA==", inApp: "data:image/png;base64,AA==", onFailure: null, outside: null },
  { name: "paletteResize", run: () => bridge.paletteResize(300), command: "palette_resize", args: { height: 300 }, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "glassState", run: () => bridge.glassState(), command: "glass_state", args: {}, answer: { on: true, rounded: true }, inApp: { on: true, rounded: true }, onFailure: { on: false, rounded: false }, outside: { on: false, rounded: false } },
  { name: "systemAccent", run: () => bridge.systemAccent(), command: "system_accent", args: {}, answer: "#00FF7f", inApp: "#00FF7f", onFailure: null, outside: null },
  { name: "helloAvailable", run: () => bridge.helloAvailable(), command: "hello_available", args: {}, answer: true, inApp: true, onFailure: false, outside: false },
  { name: "helloVault enable", run: () => bridge.helloVault("enable"), command: "vault_hello_enable", args: {}, answer: "ok", inApp: "ok", onFailure: "the shell's text", outside: "failed" },
  { name: "helloVault unlock", run: () => bridge.helloVault("unlock"), command: "vault_hello_unlock", args: {}, answer: "wrong", inApp: "wrong", onFailure: "the shell's text", outside: "failed" },
  { name: "helloDisable", run: () => bridge.helloDisable(), command: "vault_hello_disable", args: {}, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "launchAtLogin", run: () => bridge.launchAtLogin(), command: "launch_at_login", args: {}, answer: true, inApp: true, onFailure: false, outside: null },
  { name: "setLaunchAtLogin", run: () => bridge.setLaunchAtLogin(true), command: "set_launch_at_login", args: { on: true }, answer: true, inApp: true, onFailure: kRejectsError, outside: false },
  { name: "pasteText", run: () => bridge.pasteText("t"), command: "paste", args: { text: "t", plain: false, direct: true }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "pasteClip", run: () => bridge.pasteClip(used), command: "paste", args: { text: "hello", plain: false, direct: true, picture: "pic-1", files: null }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "copyClip", run: () => bridge.copyClip({ text: "f", files: ["/a"] }), command: "copy", args: { text: "f", picture: null, files: ["/a"] }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "copySecret", run: () => bridge.copySecret("pw", true), command: "copy_secret", args: { text: "pw", seconds: 60, paste: true, direct: true }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "scanPicture", run: () => bridge.scanPicture("p"), command: "scan_picture", args: { id: "p" }, answer: scan, inApp: scan, onFailure: { failure: "failed" }, outside: { failure: "preview" } },
  { name: "scanCodes", run: () => bridge.scanCodes("p"), command: "scan_codes", args: { id: "p" }, answer: ["x"], inApp: ["x"], onFailure: null, outside: "preview" },
  { name: "openClipFile", run: () => bridge.openClipFile("c", "/f", true), command: "open_clip_file", args: { id: "c", path: "/f", reveal: true }, answer: null, inApp: true, onFailure: false, outside: "preview" },
  { name: "savePicture", run: () => bridge.savePicture("c"), command: "save_picture", args: { id: "c" }, answer: "/home/u/Pictures/Clip-c.png", inApp: "/home/u/Pictures/Clip-c.png", onFailure: null, outside: "preview" },
  { name: "qrCode", run: () => bridge.qrCode("q"), command: "qr_code", args: { text: "q" }, answer: { size: 21, path: "M0 0h1v1H0z" }, inApp: { size: 21, path: "M0 0h1v1H0z" }, onFailure: null, outside: "preview" },
  { name: "typeOut", run: () => bridge.typeOut("t"), command: "type_out", args: { text: "t" }, answer: null, inApp: true, onFailure: false, outside: "preview" },
  { name: "spellingAvailable", run: () => bridge.spellingAvailable(), command: "spelling_available", args: {}, answer: true, inApp: true, onFailure: false, outside: true },
  { name: "fixSpelling", run: () => bridge.fixSpelling("teh"), command: "fix_spelling", args: { text: "teh" }, answer: "the", inApp: "the", onFailure: false, outside: "preview" },
  { name: "showSavedPicture", run: () => bridge.showSavedPicture("/p"), command: "show_saved_picture", args: { path: "/p" }, answer: null, inApp: true, onFailure: false, outside: false },
  { name: "dragOutFile", run: () => bridge.dragOutFile("c", "image"), command: "drag_out", args: { id: "c", kind: "image", path: null }, answer: null, inApp: true, onFailure: false, outside: false },
  { name: "redactPicture", run: () => bridge.redactPicture("c", [area]), command: "redact_picture", args: { id: "c", areas: [area] }, answer: null, inApp: true, onFailure: false, outside: false },
  { name: "gnomeExtension", run: () => bridge.gnomeExtension(), command: "gnome_extension", args: {}, agent: kLinuxAgent, answer: { gnome: true, wayland: false, installed: false, connected: false }, inApp: { gnome: true, wayland: false, installed: false, connected: false }, onFailure: null, outside: null },
  { name: "installGnomeExtension", run: () => bridge.installGnomeExtension(), command: "install_gnome_extension", args: {}, answer: { installed: true, enabled: true }, inApp: true, onFailure: false, outside: false },
  { name: "shellLanguage", run: () => bridge.shellLanguage({ Copy: "Kopieren" }), command: "set_language", args: { table: { Copy: "Kopieren" } }, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "copyText", run: () => bridge.copyText("t"), command: "copy", args: { text: "t" }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "readClipboard", run: () => bridge.readClipboard(), command: "read_clipboard", args: {}, answer: "clip", inApp: "clip", onFailure: "", outside: "from the browser" },
  { name: "resizeDrawer", run: () => bridge.resizeDrawer(), command: "drawer_resize", args: {}, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "drawerResizable", run: () => bridge.drawerResizable(), command: "drawer_resizable", args: {}, answer: false, inApp: false, onFailure: kRejectsRaw, outside: true },
  { name: "appInfo", run: () => bridge.appInfo(), command: "app_info", args: {}, answer: { version: "1.0.2", os: "windows" }, inApp: { version: "1.0.2", os: "windows" }, onFailure: kRejectsRaw, outside: null },
  { name: "systemPrefs", run: () => bridge.systemPrefs(), command: "system_prefs", args: {}, answer: { moreContrast: true, reducedMotion: false }, inApp: { moreContrast: true, reducedMotion: false }, onFailure: { moreContrast: false, reducedMotion: false }, outside: { moreContrast: false, reducedMotion: false } },
  { name: "notesReady", run: () => bridge.notesReady(), command: "notes_ready", args: {}, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "notesSaving", run: () => bridge.notesSaving(), command: "notes_saving", args: {}, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "notesClose", run: () => bridge.notesClose(), command: "notes_close", args: {}, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "openSnippetsView", run: () => bridge.openSnippetsView(), command: "open_view", args: { view: "snippets" }, answer: null, inApp: undefined, onFailure: undefined, outside: undefined },
  { name: "openNotes", run: () => bridge.openNotes(), command: "open_notes", args: {}, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "showWelcome", run: () => bridge.showWelcome(), command: "open_view", args: { view: "welcome" }, answer: null, inApp: true, onFailure: kRejectsRaw, outside: false },
  { name: "openUrl", run: () => bridge.openUrl("https://example.org/"), command: "open_url", args: { url: "https://example.org/" }, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
  { name: "hidePicker", run: () => bridge.hidePicker(), command: "hide_picker", args: {}, answer: null, inApp: undefined, onFailure: kRejectsRaw, outside: undefined },
];

describe("every wrapper's three answers", () => {
  test("inside the app: one command with its arguments, and the answer", async () => {
    for (const row of rows) {
      shell = new FakeShell();
      shell.answer = row.answer;
      enterApp();
      setAgent(row.agent ?? kWindowsAgent);
      const got = await row.run();
      await flush();
      assert.deepEqual(got, row.inApp, `${row.name}: answer`);
      assert.deepEqual(shell.calls, [{ command: row.command, args: row.args }], `${row.name}: command`);
    }
  });

  test("inside the app, the command fails", async () => {
    for (const row of rows) {
      shell = new FakeShell();
      shell.failure = "the shell's text";
      enterApp();
      setAgent(row.agent ?? kWindowsAgent);
      const outcome = await Promise.resolve()
        .then(row.run)
        .then((value) => ({ value }), (reason) => ({ reason }));
      await flush(); // an unawaited call must not leave an unhandled rejection behind
      if (row.onFailure === kRejectsError) {
        assert.ok("reason" in outcome && outcome.reason instanceof Error, `${row.name}: rejects with an Error`);
        assert.equal((outcome.reason as Error).message, "the shell's text", row.name);
      } else if (row.onFailure === kRejectsRaw) {
        assert.deepEqual(outcome, { reason: "the shell's text" }, `${row.name}: the rejection reaches the caller`);
      } else {
        assert.deepEqual(outcome, { value: row.onFailure }, `${row.name}: failure answer`);
      }
    }
  });

  test("outside the app: the stand-in answer, no shell and no request", async () => {
    for (const row of rows) {
      if (row.name === "saveSlot") continue; // goes to the host: its own test below
      browser = new FakeBrowser();
      leaveApp();
      setAgent(row.agent ?? kWindowsAgent);
      assert.deepEqual(await row.run(), row.outside, `${row.name}: outside answer`);
      assert.deepEqual(browser.fetches, [], `${row.name}: no request`);
    }
    assert.equal(bridge.inApp(), false);
  });
});

describe("answers checked on their way back", () => {
  test("systemAccent admits only #rrggbb", async () => {
    enterApp();
    const cases: [unknown, string | null][] = [
      ["#00FF7f", "#00FF7f"],
      ["#a1b2c3", "#a1b2c3"],
      ["#fff", null],
      ["accent", null],
      [42, null],
      ["#00ff7f0", null],
      [" #00ff7f", null],
    ];
    for (const [answer, expected] of cases) {
      shell.answer = answer;
      assert.equal(await bridge.systemAccent(), expected, String(answer));
    }
  });

  test("drawerResizable is false only for the answer false", async () => {
    enterApp();
    for (const [answer, expected] of [[false, false], [true, true], [null, true], ["no", true], [0, true]] as const) {
      shell.answer = answer;
      assert.equal(await bridge.drawerResizable(), expected, String(answer));
    }
  });

  test("Windows-only and Linux-only commands are not asked on the other system", async () => {
    enterApp();
    shell.answer = true;
    setAgent(kLinuxAgent);
    assert.equal(await bridge.helloAvailable(), false);
    setAgent(kWindowsAgent);
    assert.equal(await bridge.gnomeExtension(), null);
    assert.deepEqual(shell.calls, []);
  });

  test("the direct-paste flag travels with paste and copy_secret", async () => {
    enterApp();
    assert.equal(bridge.directPaste(), true);
    bridge.setDirectPaste(false);
    assert.equal(bridge.directPaste(), false);
    await bridge.pasteText("a", true);
    await bridge.copySecret("s", false);
    await bridge.pasteClip({ text: "b" });
    assert.deepEqual(
      shell.calls.map((c) => [c.command, c.args?.direct, c.args?.plain]),
      [["paste", false, true], ["copy_secret", false, undefined], ["paste", false, false]],
    );
  });
});

describe("rpc", () => {
  test("inside the app: the rpc command, params default to {}, the result unchanged", async () => {
    enterApp();
    shell.answer = { rows: [1, 2] };
    assert.deepEqual(await bridge.rpc("page", { limit: 2 }), { rows: [1, 2] });
    await bridge.rpc("settings");
    assert.deepEqual(shell.calls, [
      { command: "rpc", args: { method: "page", params: { limit: 2 } } },
      { command: "rpc", args: { method: "settings", params: {} } },
    ]);
  });

  test("inside the app: a failure rejects with an Error; an Error passes unchanged", async () => {
    enterApp();
    shell.failure = "The host process stopped";
    await assert.rejects(bridge.rpc("page"), (e: unknown) => e instanceof Error && e.message === "The host process stopped");
    const original = new Error("own");
    shell.failure = original;
    await assert.rejects(bridge.rpc("page"), (e: unknown) => e === original);
    shell.failure = 7;
    await assert.rejects(bridge.rpc("page"), (e: unknown) => e instanceof Error && e.message === "7");
  });

  test("outside the app: POST /rpc with JSON, answers read from the body", async () => {
    leaveApp();
    browser.fetchBody = JSON.stringify({ result: { a: 1 } });
    assert.deepEqual(await bridge.rpc("settings", { x: 1 }), { a: 1 });
    const { url, init } = browser.fetches[0];
    assert.equal(url, "/rpc");
    assert.equal(init.method, "POST");
    assert.deepEqual(init.headers, { "content-type": "application/json" });
    assert.deepEqual(JSON.parse(String(init.body)), { method: "settings", params: { x: 1 } });

    const cases: { body: string; status?: number; outcome: unknown }[] = [
      { body: '{"error":"x"}', outcome: { reason: "x" } },
      { body: '{"error":null,"result":1}', outcome: { reason: "null" } }, // any error value present counts
      { body: '{"result":null}', outcome: { value: null } },
      { body: "{}", outcome: { value: undefined } },
      { body: '{"result":5}', status: 500, outcome: { value: 5 } }, // the status is not looked at
    ];
    for (const c of cases) {
      browser.fetchBody = c.body;
      browser.fetchStatus = c.status ?? 200;
      const outcome = await bridge.rpc("m").then(
        (value) => ({ value }),
        (reason: Error) => ({ reason: reason.message }),
      );
      assert.deepEqual(outcome, c.outcome, c.body);
    }
    browser.fetchBody = "not json";
    await assert.rejects(bridge.rpc("m"));
  });

  test("outside the app, saveSlot sends the browser clipboard to slotSave", async () => {
    leaveApp();
    browser.fetchBody = JSON.stringify({ result: { ok: true } });
    assert.deepEqual(await bridge.saveSlot(4), { ok: true });
    assert.deepEqual(JSON.parse(String(browser.fetches[0].init.body)), {
      method: "slotSave",
      params: { slot: 4, text: "from the browser" },
    });
    browser.clipboardRefuses = true;
    await bridge.saveSlot(5);
    assert.deepEqual(JSON.parse(String(browser.fetches[1].init.body)).params, { slot: 5, text: "" });
  });
});

describe("host events", () => {
  test("inside the app: listens to host-event and hands each payload on", async () => {
    enterApp();
    const seen: unknown[] = [];
    bridge.onHostEvent((e) => seen.push(e));
    await flush();
    assert.deepEqual(shell.listened.map((l) => l.event), ["host-event"]);
    shell.listened[0].handler({ event: "glassChanged", on: true });
    assert.deepEqual(seen, [{ event: "glassChanged", on: true }]);
  });

  test("the notes window's held close: listened to inside the app only", async () => {
    enterApp();
    let told = 0;
    bridge.onNotesClosing(() => told++);
    await flush();
    assert.deepEqual(shell.listened.map((l) => l.event), ["notes-closing"]);
    shell.listened[0].handler({});
    assert.equal(told, 1);
    leaveApp();
    bridge.onNotesClosing(() => told++);
    assert.equal(browser.streams.length, 0);
  });

  test("outside the app: an event stream on /events, JSON messages parsed", () => {
    leaveApp();
    const seen: unknown[] = [];
    bridge.onHostEvent((e) => seen.push(e));
    assert.equal(browser.streams.length, 1);
    assert.equal(browser.streams[0].url, "/events");
    browser.streams[0].deliver('{"event":"clipsChanged"}');
    browser.streams[0].deliver("not json");
    browser.streams[0].deliver('{"event":"languageChanged","language":"de"}');
    assert.deepEqual(seen, [{ event: "clipsChanged" }, { event: "languageChanged", language: "de" }]);
  });
});

describe("browser stand-ins", () => {
  test("clipboard writes outside the app, refusals ignored", async () => {
    leaveApp();
    await bridge.pasteText("one");
    await bridge.copyText("two");
    await bridge.copySecret("three", true);
    await bridge.pasteClip({ text: "with picture", picture: "p" });
    await bridge.copyClip({ text: "with picture", picture: "p" });
    await bridge.pasteClip({ text: "four" });
    await bridge.copyClip({ text: "five", files: ["/f"] });
    assert.deepEqual(browser.written, ["one", "two", "three", "four", "five"]);
    browser.clipboardRefuses = true;
    await bridge.pasteText("refused");
    assert.equal(await bridge.readClipboard(), "");
  });

  test("notes and links open browser windows", async () => {
    leaveApp();
    await bridge.openNotes();
    await bridge.openNotes();
    await bridge.openUrl("https://example.org/a");
    assert.deepEqual(browser.opened, [
      ["/notes.html", "quillfern-notes"],
      ["/notes.html", "quillfern-notes"],
      ["https://example.org/a", "_blank", "noopener"],
    ]);
  });
});

describe("calls that name no command", () => {
  test("platform follows the user agent", () => {
    const cases: [string, string][] = [
      [kLinuxAgent, "linux"],
      ["Mozilla/5.0 (X11; FreeBSD amd64)", "linux"],
      [kWindowsAgent, "windows"],
      ["Mozilla/5.0 (Windows NT 10.0) Linux-ish", "windows"],
      ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "windows"],
    ];
    for (const [agent, expected] of cases) {
      setAgent(agent);
      assert.equal(bridge.platform(), expected, agent);
    }
  });

  test("pictureUrl: the qfitem conversion in the app, /items/ outside", () => {
    leaveApp();
    assert.equal(bridge.pictureUrl("a b"), "/items/a%20b.png");
    assert.equal(bridge.pictureUrl("abc-123"), "/items/abc-123.png");
    enterApp();
    assert.equal(bridge.pictureUrl("abc-123"), "qfitem://localhost/abc-123.png");
    assert.equal(bridge.inApp(), true);
  });

  test("picturePreviewUrl: the picture's address asking for a preview", () => {
    leaveApp();
    assert.equal(bridge.picturePreviewUrl("a b"), "/items/a%20b.png?preview");
    enterApp();
    assert.equal(bridge.picturePreviewUrl("abc-123"), "qfitem://localhost/abc-123.png?preview");
  });
});

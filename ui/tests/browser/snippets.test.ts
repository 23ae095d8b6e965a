// SPDX-License-Identifier: MIT
// Return on a snippet row and on a Vault row, in headless Chromium against
// the preview server and the real host, with the stand-in shell recording
// the commands the page sends: a snippet without fields pastes at once, one
// with fields opens "Fill in" with the host's first answers and a live
// preview, Escape uses nothing, an empty text pastes nothing, a typed
// keyword's snippet goes back to the shell with its erase count; a Vault
// row sealed elsewhere says so, a found one goes to the secret copy.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page, Route } from "playwright-core";

import { type Harness, drawerCall, hostCall, kShellStandIn, screenshot, startHarness, waitForCommand, waitForToast } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
/** How long the page may take to show what the host answered. */
const kWaitMs = 8000;
/** What the stand-in shell's clipboard holds. */
const kClipboard = "copied words";

interface Call {
  command: string;
  args: Record<string, unknown> & { method?: string; params?: Record<string, unknown> };
}
type ShellWindow = { shellCalls: Call[]; emitShell(name: string, payload: unknown): void };

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function saveSnippet(name: string, body: string): Promise<string> {
  return ((await call("saveSnippet", { name, body })) as { id: string }).id;
}

/** The shell commands sent so far, host requests left out unless `method` names one. */
function commands(p: Page, method?: string): Promise<Call[]> {
  return p.evaluate(
    (m) => (window as unknown as ShellWindow).shellCalls.filter((c) => (m ? c.args?.method === m : c.command !== "rpc")),
    method ?? null,
  );
}

/** Waits until the host has been asked `method` at least `n` times. */
async function waitForAsked(p: Page, method: string, n = 1): Promise<void> {
  await p.waitForFunction(
    ([m, want]) => (window as unknown as ShellWindow).shellCalls.filter((c) => c.args?.method === m).length >= (want as number),
    [method, n] as const,
    { timeout: kWaitMs },
  );
}

/** Opens the drawer with the stand-in shell, whose clipboard holds kClipboard. */
async function openInApp(): Promise<Page> {
  page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  await page.addInitScript({
    content: `(() => {
      const invoke = window.__QUILLFERN__.invoke;
      window.__QUILLFERN__.invoke = async (command, args) => {
        const answer = await invoke(command, args);
        return command === "read_clipboard" ? ${JSON.stringify(kClipboard)} : answer;
      };
    })();`,
  });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.querySelectorAll("#grid .card").length > 0, null, { timeout: kWaitMs });
  return page;
}

/** Shows the Snippets view searched down to the one snippet named `name`, selected. */
async function showSnippet(p: Page, name: string): Promise<void> {
  await drawerCall(p, "switchView", "snippets");
  await p.fill("#search", name);
  // The search runs after a pause: wait for its answer, not the rows before it.
  await p.waitForFunction(
    (want) => {
      const cards = document.querySelectorAll("#grid .card");
      return cards.length === 1 && cards[0].classList.contains("selected") && (cards[0].textContent ?? "").includes(want);
    },
    name,
    { timeout: kWaitMs },
  );
}

const panelOpen = (p: Page) => p.evaluate(() => document.querySelector('.panel[aria-label="Fill in"]') !== null);

async function waitForPreview(p: Page, text: string): Promise<void> {
  try {
    await p.waitForFunction((want) => document.querySelector(".fill-preview")?.textContent === want, text, { timeout: kWaitMs });
  } catch {
    assert.equal(await p.evaluate(() => document.querySelector(".fill-preview")?.textContent ?? null), text);
  }
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  await call("copied", { text: "a clip so the drawer has rows" });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("Return on a snippet row", () => {
  test("a snippet without fields pastes at once, reading the clipboard only when its text uses it", async () => {
    await saveSnippet("Alpha plain", "Kind regards");
    await saveSnippet("Bravo reply", "Re: {clipboard}");
    const p = await openInApp();

    await showSnippet(p, "Alpha plain");
    await p.keyboard.press("Enter");
    assert.deepEqual((await waitForCommand(p, "paste")).args, { text: "Kind regards", plain: false, direct: true });
    assert.equal(await panelOpen(p), false);
    assert.equal((await commands(p)).some((c) => c.command === "read_clipboard"), false);

    await showSnippet(p, "Bravo reply");
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => (window as unknown as ShellWindow).shellCalls.filter((c) => c.command === "paste").length === 2, null, {
      timeout: kWaitMs,
    });
    const pastes = (await commands(p)).filter((c) => c.command === "paste");
    assert.deepEqual(pastes[1].args, { text: `Re: ${kClipboard}`, plain: false, direct: true });
    assert.equal((await commands(p)).filter((c) => c.command === "read_clipboard").length, 1);
  });

  test("fields open Fill in with the host's answers; a change previews; Ctrl+Return pastes what was answered", async () => {
    await saveSnippet("Charlie letter", "Dear {Name=Sir},{PS=[x]  see you} {Tone=warm|cool}\n{Notes=lines:}");
    const p = await openInApp();
    await showSnippet(p, "Charlie letter");
    await p.keyboard.press("Enter");
    await p.waitForSelector('.panel[aria-label="Fill in"]', { timeout: kWaitMs });

    const shown = await p.evaluate(() => {
      const panel = document.querySelector(".panel")!;
      const text = panel.querySelector<HTMLInputElement>(".fill-text input")!;
      return {
        title: panel.querySelector(".panel-head")?.textContent,
        names: [...panel.querySelectorAll(".fill-name")].map((n) => n.textContent),
        name: text.value,
        focused: document.activeElement === text,
        ticked: panel.querySelector<HTMLInputElement>(".fill-toggle input")!.checked,
        tone: panel.querySelector<HTMLSelectElement>(".fill-choice select")!.value,
        options: [...panel.querySelectorAll(".fill-choice option")].map((o) => o.textContent),
        notes: panel.querySelector(".fill-multiline textarea") !== null,
        hint: panel.querySelector(".fill-hint")?.textContent,
        button: panel.querySelector(".sheet-button.primary")?.textContent,
      };
    });
    assert.deepEqual(shown, {
      title: "Fill in",
      names: ["Name", "PS", "Tone", "Notes"],
      name: "Sir",
      focused: true,
      ticked: true,
      tone: "warm",
      options: ["warm", "cool"],
      notes: true,
      hint: "Ctrl+Return pastes. Esc cancels.",
      button: "Paste",
    });
    await waitForPreview(p, "Dear Sir, see you warm\n");
    await screenshot(p, "drawer-fill-in");

    // The drawer's keys stay quiet while the panel is open: typing goes into the field.
    await p.keyboard.press("Control+a");
    await p.keyboard.type("Ann");
    await p.uncheck(".fill-toggle input");
    await p.selectOption(".fill-choice select", "cool");
    await waitForPreview(p, "Dear Ann, cool\n");
    await p.focus(".fill-multiline textarea");
    await p.keyboard.type("Line one");
    await waitForPreview(p, "Dear Ann, cool\nLine one");
    assert.equal((await commands(p)).some((c) => c.command === "paste"), false);

    await p.keyboard.press("Control+Enter");
    assert.deepEqual((await waitForCommand(p, "paste")).args, { text: "Dear Ann, cool\nLine one", plain: false, direct: true });
    assert.deepEqual((await commands(p, "useSnippet"))[0].args.params?.answers, { Name: "Ann", PS: "", Tone: "cool", Notes: "Line one" });
    assert.equal(await panelOpen(p), false);
  });

  test("Escape uses nothing; an empty text pastes nothing; a failed use keeps the panel and its answers", async () => {
    const empty = await saveSnippet("Delta empty", "{Name}");
    const p = await openInApp();
    await showSnippet(p, "Delta empty");
    await p.keyboard.press("Enter");
    await p.waitForSelector(".fill-in", { timeout: kWaitMs });
    await p.keyboard.press("Escape");
    assert.equal(await panelOpen(p), false);
    assert.equal((await commands(p, "useSnippet")).length, 0);
    // Escape closed only the panel: the drawer is still there.
    assert.equal((await commands(p)).some((c) => c.command === "hide_picker"), false);

    await p.keyboard.press("Enter");
    await p.waitForSelector(".fill-in", { timeout: kWaitMs });
    await p.click(".fill-in .sheet-button.primary");
    await waitForToast(p, "That snippet gave no text.");
    assert.equal(await panelOpen(p), false);
    assert.equal((await commands(p)).some((c) => c.command === "paste"), false);

    await p.keyboard.press("Enter");
    await p.waitForSelector(".fill-in", { timeout: kWaitMs });
    await p.fill(".fill-text input", "kept");
    await call("deleteSnippet", { id: empty });
    await p.keyboard.press("Control+Enter");
    await waitForToast(p, "That snippet is gone");
    assert.equal(await panelOpen(p), true);
    assert.equal(await p.inputValue(".fill-text input"), "kept");
    assert.equal((await commands(p)).some((c) => c.command === "paste"), false);

    // Used again once gone, the host says so before any panel.
    await p.keyboard.press("Escape");
    await p.keyboard.press("Enter");
    await waitForToast(p, "That snippet is gone.");
    assert.equal(await panelOpen(p), false);
  });

  test("a typed keyword's snippet is filled in and handed back with its erase count; cancelled, nothing is typed", async () => {
    const id = await saveSnippet("Echo keyword", "Hello {Who=there}");
    const p = await openInApp();
    const emit = () => p.evaluate((snippet) => (window as unknown as ShellWindow).emitShell("expand-snippet", { id: snippet, erase: 4 }), id);

    await emit();
    await p.waitForSelector(".fill-in", { timeout: kWaitMs });
    await p.keyboard.press("Escape");
    await emit();
    await p.waitForSelector(".fill-in", { timeout: kWaitMs });
    await p.keyboard.press("Control+Enter");
    assert.deepEqual((await waitForCommand(p, "paste_expansion")).args, { text: "Hello there", erase: 4 });
    assert.equal((await commands(p)).filter((c) => c.command === "paste_expansion").length, 1);
    assert.equal((await commands(p)).some((c) => c.command === "paste"), false);
  });
});

describe("Return on a Vault row", () => {
  // Rows sealed elsewhere, locked or damaged: the page test answers for the host.
  const kEntries = [
    { id: "v1", kind: "secret", title: "Old token", ts: "2026-12-01T10:00:00Z", source: "", elsewhere: true },
    { id: "v2", kind: "secret", title: "Token", ts: "2026-12-01T10:00:00Z", source: "Terminal", elsewhere: false },
    { id: "c3", kind: "card", title: "Card", ts: "2026-12-01T10:00:00Z", source: "", elsewhere: false, last4: "1111" },
    { id: "v4", kind: "secret", title: "Locked", ts: "2026-12-01T10:00:00Z", source: "", elsewhere: false },
    { id: "v5", kind: "secret", title: "Broken", ts: "2026-12-01T10:00:00Z", source: "", elsewhere: false },
  ];
  const kUse: Record<string, unknown> = {
    v2: { text: "s3cret-token" },
    c3: { text: "4111111111111111" },
    v4: { locked: true },
    v5: { failure: "That secret could not be opened." },
  };

  async function answerVault(route: Route): Promise<void> {
    const body = route.request().postDataJSON() as { method: string; params: { id?: string } };
    const answers: Record<string, unknown> = {
      vaultStatus: { setUp: true, unlocked: false, detection: true, count: kEntries.length, graceSeconds: 0 },
      vaultItems: kEntries,
      vaultUse: kUse[body.params?.id ?? ""] ?? { failure: "unknown" },
    };
    if (!(body.method in answers)) return route.continue();
    return route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: answers[body.method] }) });
  }

  test("sealed elsewhere says so; a found card or secret goes to the secret copy; a lock or a failure copies nothing", async () => {
    const p = await openInApp();
    await p.route((url) => url.pathname === "/rpc", answerVault);
    await drawerCall(p, "switchView", "vault");
    await waitForAsked(p, "vaultItems");
    await p.waitForFunction(() => /secrets/.test(document.getElementById("count")?.textContent ?? ""), null, { timeout: kWaitMs });

    // Cards come first; Return on a card pastes its number.
    await p.keyboard.press("Enter");
    assert.deepEqual((await waitForCommand(p, "copy_secret")).args, { text: "4111111111111111", seconds: 60, paste: true, direct: true });
    assert.deepEqual((await commands(p, "vaultUse")).map((c) => c.args.params), [{ id: "c3", field: "number" }]);

    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    await waitForToast(p, "Sealed on another device. Only that device can open it.");
    assert.equal((await commands(p, "vaultUse")).length, 1);

    // Ctrl+Return copies a secret and says it clears.
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Control+Enter");
    await waitForToast(p, "Copied, clears in 60 s");
    const copies = (await commands(p)).filter((c) => c.command === "copy_secret");
    assert.deepEqual(copies.at(-1)!.args, { text: "s3cret-token", seconds: 60, paste: false, direct: true });
    assert.deepEqual((await commands(p, "vaultUse")).at(-1)!.args.params, { id: "v2" });

    // Locked: the password is asked; Esc cancels it and nothing is copied.
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    await waitForAsked(p, "vaultUse", 3);
    await p.locator(".panel-head", { hasText: "Unlock your Vault" }).waitFor({ timeout: kWaitMs });
    await p.keyboard.press("Escape");
    await p.locator(".vault-panel").waitFor({ state: "detached", timeout: kWaitMs });
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    await waitForToast(p, "That secret could not be opened.");
    assert.deepEqual((await commands(p, "vaultUse")).map((c) => c.args.params?.id), ["c3", "v2", "v4", "v5"]);
    assert.equal((await commands(p)).filter((c) => c.command === "copy_secret").length, 2);
  });
});

// SPDX-License-Identifier: MIT
// The page-test harness: Debian's headless Chromium driven by playwright-core
// (which downloads no browser), on a fresh profile, against a preview server
// that the tests start with the real quillfern-host behind it.
//
// The flags keep Chromium off the network: on this closed network its
// background services would otherwise keep failing connections.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";
import { chromium, type BrowserContext, type Page } from "playwright-core";

import { defaultHostBin, startPreviewServer, type PreviewServer } from "../../dev/server.mjs";

export const kChromium = process.env.QF_CHROMIUM || "/usr/bin/chromium";
const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
/** Screenshots land here for a person to look at; build/ is never committed. */
export const kScreensDir = process.env.QF_SCREENS_DIR || join(uiRoot, "..", "build", "ui-screens");
const kChromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Harness {
  server: PreviewServer;
  context: BrowserContext;
  /** Host log lines the preview server wrote. */
  hostLog: string[];
  close(): Promise<void>;
}

/** Starts the preview server (real host unless `hostBin` says otherwise) and Chromium. */
export async function startHarness(hostBin = defaultHostBin): Promise<Harness> {
  if (!existsSync(kChromium)) throw new Error(`${kChromium} is missing: run scripts/deps.sh (package chromium)`);
  const hostLog: string[] = [];
  // The host's daily update check asks a port where nothing listens, never the maker's site.
  process.env.QUILLFERN_UPDATE_URL ??= "http://127.0.0.1:9/latest-version";
  const server = await startPreviewServer({ hostBin, log: (line) => hostLog.push(line) });
  const profile = mkdtempSync(join(tmpdir(), "quillfern-chromium-"));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: kChromium,
      headless: true,
      args: kChromiumFlags,
      viewport: { width: 900, height: 620 },
    });
    // The preview server answers only requests that carry its token.
    await context.addCookies([{ name: server.tokenName, value: server.token, url: server.url, httpOnly: true, sameSite: "Strict" }]);
    await context.addInitScript({ content: kNameShim });
    await context.addInitScript({ content: kHostRequestCount });
  } catch (error) {
    await server.close();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  return {
    server,
    context,
    hostLog,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Test callbacks run through tsx carry its function-naming helper; pages get a stand-in for it. */
const kNameShim = "globalThis.__name = (fn) => fn;";

/** How long a page may take to have every host request answered and handled. */
const kSettleMs = 8000;

// Counts the page's host requests (POST /rpc) from the fetch until the page
// has handled the answer: the count drops in a task queued when the page's
// read of the reply settles, so it runs after every promise step the page
// takes on that reply. A message, not a timer: the page's clock may be
// stopped. A request the page makes while handling one is counted before
// the first drops.
const kHostRequestCount = `(() => {
  const send = globalThis.fetch.bind(globalThis);
  const channel = new MessageChannel();
  const queued = [];
  channel.port1.onmessage = () => queued.shift()();
  const later = (step) => {
    queued.push(step);
    channel.port2.postMessage(null);
  };
  let open = 0;
  const done = () => later(() => open--);
  globalThis.__hostRequestsOpen = () => open;
  globalThis.fetch = (input, init) => {
    const url = new URL(input instanceof Request ? input.url : String(input), location.href);
    if (url.origin !== location.origin || url.pathname !== "/rpc") return send(input, init);
    open++;
    return send(input, init).then(
      (response) => {
        const read = response.json.bind(response);
        response.json = () => {
          const body = read();
          body.then(done, done);
          return body;
        };
        return response;
      },
      (failure) => {
        done();
        throw failure;
      },
    );
  };
})();`;

/** Waits until every host request the page has sent is answered and the page has handled the answer. */
export async function hostSettled(page: Page): Promise<void> {
  await page.waitForFunction(() => (globalThis as unknown as { __hostRequestsOpen(): number }).__hostRequestsOpen() === 0, null, { timeout: kSettleMs });
}

export interface PageProblems {
  /** Console errors, uncaught exceptions and failed loads, in the order seen. */
  errors: string[];
}

/** Opens a page and records every console error, page error and failed request on it. */
export async function openPage(harness: Harness, path: string): Promise<{ page: Page; problems: PageProblems }> {
  const page = await harness.context.newPage();
  const problems: PageProblems = { errors: [] };
  page.on("console", (message) => {
    if (message.type() === "error") problems.errors.push(`console: ${message.text()} (${message.location().url})`);
  });
  page.on("pageerror", (error) => problems.errors.push(`page: ${error.message}`));
  page.on("requestfailed", (req) => problems.errors.push(`request: ${req.url()} ${req.failure()?.errorText}`));
  page.on("response", (res) => {
    if (res.status() >= 400) problems.errors.push(`response: ${res.status()} ${res.url()}`);
  });
  await page.goto(`${harness.server.url}${path}`, { waitUntil: "load" });
  return { page, problems };
}

/** Writes a screenshot of the page to the screenshots folder; answers its path. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(kScreensDir, { recursive: true });
  const path = join(kScreensDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

let bridgeBundle: string | undefined;

/** The bridge module as a script that sets `globalThis.qfBridge`, for driving it inside a page. */
export async function bridgeScript(): Promise<string> {
  if (bridgeBundle === undefined) {
    const result = await build({
      entryPoints: [join(uiRoot, "src", "kit", "bridge.ts")],
      bundle: true,
      format: "iife",
      globalName: "qfBridge",
      // Evaluated code keeps its `var` to itself; the page must see the module.
      footer: { js: "globalThis.qfBridge = qfBridge;" },
      write: false,
      target: "es2022",
      logLevel: "silent",
    });
    bridgeBundle = result.outputFiles[0].text;
  }
  return bridgeBundle;
}

/** Calls one host method through the preview server, as the pages' bridge does outside the app. */
export async function hostCall(server: PreviewServer, method: string, params: unknown = {}): Promise<{ result?: unknown; error?: unknown }> {
  const response = await fetch(`${server.url}/rpc`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-preview-token": server.token },
    body: JSON.stringify({ method, params }),
  });
  return (await response.json()) as { result?: unknown; error?: unknown };
}

let kitBundle: string | undefined;

/** The page kit (the ui/src/kit modules the pages build on) as one script setting `globalThis.qfKit`. */
export async function kitScript(): Promise<string> {
  if (kitBundle === undefined) {
    const result = await build({
      entryPoints: [join(uiRoot, "tests", "browser", "kit-entry.ts")],
      bundle: true,
      format: "iife",
      write: false,
      target: "es2022",
      logLevel: "silent",
    });
    kitBundle = result.outputFiles[0].text;
  }
  return kitBundle;
}

/**
 * Opens a test page on the preview server's origin (so the style sheet and
 * the translation tables load from it) whose body is `body`, with the kit
 * loaded. The page itself is answered by the browser, never by the server.
 */
export async function openKitPage(harness: Harness, body: string, query = ""): Promise<{ page: Page; problems: PageProblems }> {
  const page = await harness.context.newPage();
  const problems: PageProblems = { errors: [] };
  page.on("console", (message) => {
    if (message.type() === "error") problems.errors.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.errors.push(`page: ${error.message}`));
  const script = await kitScript();
  await page.route((url) => url.pathname === "/kit.html", (route) =>
    route.fulfill({
      contentType: "text/html; charset=utf-8",
      body: `<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="/styles.css"></head><body>${body}<script src="/kit.js"></script></body></html>`,
    }),
  );
  await page.route((url) => url.pathname === "/kit.js", (route) => route.fulfill({ contentType: "text/javascript", body: script }));
  await page.goto(`${harness.server.url}/kit.html${query}`, { waitUntil: "load" });
  return { page, problems };
}

// --- Waiting ---

/** How long a test waits for a condition by default: generous, as the machine may be loaded. */
export const kWaitMs = 8000;
/** How often a condition read from node is read again. */
const kPollMs = 50;

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Reads `read` every `everyMs` until its value satisfies `holds` or `timeoutMs`
 * passes; the last value read either way, for the caller to assert on.
 */
export async function pollFor<T>(read: () => Promise<T> | T, holds: (value: T) => boolean, timeoutMs = kWaitMs, everyMs = kPollMs): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (holds(value) || Date.now() > deadline) return value;
    await pause(everyMs);
  }
}

/** Waits until `check` holds; fails naming `what` when it has not within `timeoutMs`. */
export async function waitFor(check: () => Promise<boolean> | boolean, what: string, timeoutMs = kWaitMs): Promise<void> {
  if (!(await pollFor(check, (held) => held, timeoutMs))) assert.fail(`timed out waiting for ${what}`);
}

/**
 * The text of the first toast that `words` matches (a string: held in it; a
 * pattern: tested on it), once one shows. Read in the page at each frame: a
 * toast stays about 2.5 s, and reads sent from here one after another can all
 * come too late on a loaded machine.
 */
export async function toastSaid(page: Page, words: string | RegExp, timeoutMs = kWaitMs): Promise<string> {
  const want = typeof words === "string" ? { text: words } : { source: words.source, flags: words.flags };
  const found = await page.waitForFunction(
    (w: { text?: string; source?: string; flags?: string }) => {
      const texts = [...document.querySelectorAll(".toast")].map((toast) => toast.textContent ?? "");
      const match = w.text !== undefined ? (t: string) => t.includes(w.text as string) : (t: string) => new RegExp(w.source as string, w.flags).test(t);
      return texts.find(match) ?? false;
    },
    want,
    { timeout: timeoutMs },
  );
  return (await found.jsonValue()) as string;
}

/** A command the shell stand-in recorded. */
export interface ShellCall {
  command: string;
  args: Record<string, unknown> & { method?: string; params?: Record<string, unknown> };
}

/** Waits until the page sent the shell `command`; the last such call. */
export async function waitForCommand(p: Page, command: string, timeoutMs = kWaitMs): Promise<ShellCall> {
  type Recorded = { shellCalls: ShellCall[] };
  await p.waitForFunction((name) => (window as unknown as Recorded).shellCalls.some((c) => c.command === name), command, { timeout: timeoutMs });
  const calls = await p.evaluate(() => (window as unknown as Recorded).shellCalls);
  return calls.filter((c) => c.command === command).at(-1)!;
}

/** Waits until the toast shows exactly `words`; when it never does, fails naming what it showed. */
export async function waitForToast(p: Page, words: string): Promise<void> {
  try {
    await p.waitForFunction((want) => document.querySelector(".toast span")?.textContent === want, words, { timeout: kWaitMs });
  } catch {
    assert.equal(await p.evaluate(() => document.querySelector(".toast span")?.textContent ?? null), words);
  }
}

/** Calls an export of the drawer's own module, the one instance the page runs. */
export function drawerCall(p: Page, fn: string, ...args: unknown[]): Promise<unknown> {
  return p.evaluate(`import("/dist/main.js").then((m) => m[${JSON.stringify(fn)}](...${JSON.stringify(args)}))`);
}

// A stand-in for the shell's page interface: commands are recorded, host
// methods go to the real host through the preview server, and the page's
// listeners are kept so the test can emit shell events.
export const kShellStandIn = `(() => {
  const calls = [];
  const listeners = {};
  window.shellCalls = calls;
  window.emitShell = (name, payload) => (listeners[name] || []).forEach((handler) => handler(payload));
  window.__QUILLFERN__ = {
    async invoke(command, args) {
      calls.push({ command, args });
      if (command === "rpc") {
        const response = await fetch("/rpc", { method: "POST", headers: { "content-type": "application/json" },
          body: JSON.stringify({ method: args.method, params: args.params }) });
        const body = await response.json();
        if ("error" in body) throw new Error(body.error);
        return body.result;
      }
      if (command === "glass_state") return { on: false, rounded: false };
      if (command === "app_info") return { version: "1.0.2", os: "linux", session: "x11" };
      return null;
    },
    listen(name, handler) { (listeners[name] ||= []).push(handler); return Promise.resolve(() => {}); },
    convertFileSrc(path) { return "/items/" + path; },
  };
})();`;

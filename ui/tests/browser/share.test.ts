// SPDX-License-Identifier: MIT
// Share links end to end in headless Chromium: the notes window, the real
// host and a real WebDAV server (nginx with its DAV module, started here on
// 127.0.0.1). A link is made, the shared page is opened and read back, the
// note is changed and the link updated, the list opens the note, and
// stopping removes the copy from the server. The server's address is set
// on the Settings sheet's General page, as a person sets it.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, openPage, pollFor, screenshot, startHarness, toastSaid } from "./harness.ts";

const kNginx = "/usr/sbin/nginx";
/** This suite's ports, or the "first-last" range of QF_SHARE_TEST_PORTS; the host's own share tests use the lower ones of the default range. */
const kPorts = /^(\d+)-(\d+)$/.exec(process.env.QF_SHARE_TEST_PORTS ?? "")?.slice(1, 3).map(Number) ?? [48040, 48049];
const kWaitMs = 8000;

let harness: Harness;
let page: Page | undefined;
let nginx: ChildProcess | undefined;
let folder = "";
let served = "";
let nginxDir = "";

function listening(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

async function startNginx(): Promise<void> {
  nginxDir = mkdtempSync(join(tmpdir(), "quillfern-nginx-"));
  served = join(nginxDir, "root");
  mkdirSync(join(served, "s"), { recursive: true });
  for (let port = kPorts[0]; port <= kPorts[1]; port++) {
    if (await listening(port)) continue;
    const conf = join(nginxDir, "nginx.conf");
    writeFileSync(
      conf,
      `daemon off; master_process off; worker_processes 1;
pid ${nginxDir}/nginx.pid;
error_log ${nginxDir}/error.log;
events { worker_connections 16; }
http {
  access_log off;
  types { text/html html; }
  client_body_temp_path ${nginxDir}/body; proxy_temp_path ${nginxDir}/proxy; fastcgi_temp_path ${nginxDir}/fastcgi;
  uwsgi_temp_path ${nginxDir}/uwsgi; scgi_temp_path ${nginxDir}/scgi;
  client_max_body_size 11m;
  server {
    listen 127.0.0.1:${port};
    root ${served};
    location /s/ { dav_methods PUT DELETE; dav_access user:rw; }
  }
}
`,
    );
    nginx = spawn(kNginx, ["-e", join(nginxDir, "error.log"), "-p", nginxDir, "-c", conf], { stdio: "ignore" });
    const started = nginx;
    await pollFor(async () => started.exitCode !== null || (await listening(port)), (done) => done, 15000);
    if (await listening(port)) {
      folder = `http://127.0.0.1:${port}/s/`;
      return;
    }
    nginx.kill();
  }
  throw new Error("nginx did not start on a port of this suite");
}

async function call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result as T;
}

async function openNote(id: string): Promise<Page> {
  const opened = await openPage(harness, "/notes.html");
  page = opened.page;
  await page.setViewportSize({ width: 1200, height: 760 });
  await hostSettled(page);
  await page.locator(`.nb-card[data-id="${id}"]`).click();
  await page.locator(`.nb-card.selected[data-id="${id}"]`).waitFor({ timeout: kWaitMs });
  await hostSettled(page);
  return page;
}

async function moreMenu(p: Page, item: string): Promise<void> {
  await p.locator(".nb-more").click();
  await p.locator(".menu-item", { hasText: item }).first().click();
}

/** The shared page as a recipient sees it once it has opened itself. */
async function readShared(url: string): Promise<{ title: string; body: string; say: string }> {
  const reader = await harness.context.newPage();
  try {
    await reader.goto(url);
    await reader.waitForFunction(() => document.getElementById("say")?.textContent !== "Opening…", null, { timeout: kWaitMs });
    return await reader.evaluate(() => ({
      title: document.getElementById("title")?.textContent ?? "",
      body: document.getElementById("body")?.textContent ?? "",
      say: document.getElementById("say")?.textContent ?? "",
    }));
  } finally {
    await reader.close();
  }
}

before(async () => {
  if (!existsSync(kNginx)) throw new Error(`${kNginx} is missing: run scripts/deps.sh (package nginx-light)`);
  await startNginx();
  harness = await startHarness();
  // The first-run walkthrough would take the focus from the Settings sheet.
  await call("setSetting", { key: "onboardingShown", value: true });
});
after(async () => {
  await harness?.close();
  nginx?.kill();
  if (nginxDir) rmSync(nginxDir, { recursive: true, force: true });
});
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("Share links", () => {
  test("with no server nothing can be shared; the server is set on the General page, a wrong address refused", async () => {
    const made = await call<{ id: string }>("noteSave", { id: null, title: "Before the server", content: "Words to share.", tags: [], force: true });
    let p = await openNote(made.id);
    await moreMenu(p, "Share Link");
    await toastSaid(p, "This note cannot be shared", kWaitMs);
    await p.close();

    p = (await openPage(harness, "/index.html")).page;
    page = p;
    await hostSettled(p);
    await p.keyboard.press("Control+Comma");
    await p.click('.set-entry[data-tab="general"]');
    const row = p.locator(".set-row", { has: p.locator('.set-label:text-is("Sharing server")') });
    await row.locator(".set-detail", { hasText: "No server yet, so notes cannot be shared." }).waitFor({ timeout: kWaitMs });
    const field = p.locator('[aria-label="Sharing server address"]');
    await field.click();
    await p.keyboard.type("dav.example.org/share/");
    await p.locator(".set-custom .sheet-button", { hasText: "Save" }).click();
    await p.locator(".set-problem", { hasText: "Type a web address that starts with https:// or http://." }).waitFor({ timeout: kWaitMs });
    assert.equal(await field.inputValue(), "dav.example.org/share/", "the typed address stays to be mended");
    assert.equal((await call<Record<string, unknown>>("settings")).shareServer, "");
    await field.click();
    await p.keyboard.press("Control+A");
    await p.keyboard.type(folder);
    await p.keyboard.press("Enter");
    await row.locator(".set-detail").waitFor({ state: "detached", timeout: kWaitMs });
    assert.equal((await call<Record<string, unknown>>("settings")).shareServer, folder);
    assert.equal(await p.locator('[aria-label="Sharing server address"]').inputValue(), folder);
    await screenshot(p, "settings-sharing-server");
    await p.close();

    p = await openNote(made.id);
    await moreMenu(p, "Share Link");
    await p.locator(".share-sheet .sheet-button.primary", { hasText: "Create Link" }).waitFor({ timeout: kWaitMs });
  });

  test("create, read back, update and stop a link against a WebDAV server", async () => {
    const made = await call<{ id: string }>("noteSave", { id: null, title: "Trip plan", content: "Meet at **noon** by the clock.", tags: [], force: true });
    const p = await openNote(made.id);

    await moreMenu(p, "Share Link");
    const sheet = p.locator(".share-sheet");
    await sheet.waitFor({ timeout: kWaitMs });
    await sheet.getByText("It is encrypted on this computer before it leaves.", { exact: false }).waitFor();
    await screenshot(p, "share-sheet-new");
    await sheet.locator(".sheet-button.primary", { hasText: "Create Link" }).click();
    await toastSaid(p, "Link copied", kWaitMs);
    const url = await sheet.locator("input.share-link").inputValue();
    assert.ok(url.startsWith(folder), url);
    assert.equal(readdirSync(join(served, "s")).length, 1);
    await sheet.locator(".sheet-button.primary", { hasText: "Copy Link" }).waitFor();
    await screenshot(p, "share-sheet-link");

    // The recipient's browser opens the copy with the key of the fragment, and only with it.
    const shared = await readShared(url);
    assert.equal(shared.title, "Trip plan");
    assert.match(shared.body, /Meet at noon by the clock\./);
    const keyless = await readShared(url.slice(0, url.indexOf("#")));
    assert.equal(keyless.body, "");
    assert.match(keyless.say, /missing its key/);
    const wrong = await readShared(url.slice(0, url.indexOf("#") + 1) + "A".repeat(43));
    assert.equal(wrong.body, "");
    assert.match(wrong.say, /incomplete or damaged/);

    // The note changes; Update Link puts the new text under the same link.
    await call("noteSave", { id: made.id, title: "Trip plan", content: "Meet at one instead.", force: true });
    await sheet.locator(".sheet-button", { hasText: "Update Link" }).click();
    await toastSaid(p, "Link updated", kWaitMs);
    assert.equal(await sheet.locator("input.share-link").inputValue(), url);
    assert.match((await readShared(url)).body, /Meet at one instead\./);

    // Stop asks first, then removes the copy from the server.
    await sheet.locator(".share-actions .sheet-button", { hasText: "Stop Sharing" }).click();
    await sheet.getByText("Stop sharing this link?", { exact: false }).waitFor();
    await sheet.locator(".share-foot .sheet-button.primary", { hasText: "Stop Sharing" }).click();
    await toastSaid(p, "Stopped sharing", kWaitMs);
    await sheet.locator(".sheet-button.primary", { hasText: "Create Link" }).waitFor({ timeout: kWaitMs });
    assert.deepEqual(readdirSync(join(served, "s")), []);
    assert.deepEqual(await call("shareLinks"), []);
  });

  test("the list opens a link's note, and a secret note is warned about", async () => {
    const plain = await call<{ id: string }>("noteSave", { id: null, title: "Recipes", content: "Flour, water, salt.", tags: [], force: true });
    const secret = await call<{ id: string }>("noteSave", { id: null, title: "Router", content: "wifi password: hunter2", tags: [], force: true });
    const link = await call<{ link: { url: string } }>("shareCreate", { id: plain.id });
    assert.ok(link.link.url.startsWith(folder));

    const p = await openNote(secret.id);
    await moreMenu(p, "Share Link");
    const sheet = p.locator(".share-sheet");
    await sheet.locator(".share-warning[role=alert]").waitFor({ timeout: kWaitMs });
    await sheet.locator(".sheet-button.primary", { hasText: "Create Link Anyway" }).waitFor();
    await p.keyboard.press("Escape");

    await moreMenu(p, "Shared Links");
    const list = p.locator(".share-list-sheet");
    const row = list.locator(".share-row", { hasText: "Recipes" });
    await row.waitFor({ timeout: kWaitMs });
    assert.match(await row.locator(".share-row-line").innerText(), /^Note · Ends /);
    await screenshot(p, "shared-links");
    await row.locator(".share-row-open").click();
    await p.locator(`.nb-card.selected[data-id="${plain.id}"]`).waitFor({ timeout: kWaitMs });
  });

  test("a shared diagram opens as its drawing and is listed as a diagram", async () => {
    const made = await call<{ id: string }>("diagramNew", { mermaid: "flowchart LR\n  a[Pack bags] --> b[Catch train]\n" });
    const { link } = await call<{ link: { url: string; kind: string } }>("shareCreate", { id: made.id });
    assert.equal(link.kind, "diagram");

    // The recipient's page shows the drawing: a picture its policy lets load.
    const reader = await harness.context.newPage();
    try {
      await reader.goto(link.url);
      const picture = reader.locator("#body img");
      await picture.waitFor({ timeout: kWaitMs });
      await reader.waitForFunction(() => (document.querySelector("#body img") as HTMLImageElement | null)?.complete, null, { timeout: kWaitMs });
      assert.ok((await picture.evaluate((img: HTMLImageElement) => img.naturalWidth)) > 0, "the drawing decodes");
      assert.doesNotMatch((await reader.locator("#body").textContent()) ?? "", /Pack bags/);
    } finally {
      await reader.close();
    }

    const other = await call<{ id: string }>("noteSave", { id: null, title: "Packing list", content: "Socks", tags: [], force: true });
    const p = await openNote(other.id);
    await moreMenu(p, "Shared Links");
    await p.locator(".share-list-sheet .share-row-line", { hasText: /^Diagram · Ends / }).waitFor({ timeout: kWaitMs });
  });
});

// SPDX-License-Identifier: MIT
// The preview server against a scripted host: the rpc relay, the event
// stream, the picture routes' name rules, and the refusal of other origins.
import assert from "node:assert/strict";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startPreviewServer, type PreviewServer } from "../dev/server.mjs";

const fakeHost = join(import.meta.dirname, "fixtures", "fake-host.mjs");

let server: PreviewServer;
const logged: string[] = [];

before(async () => {
  server = await startPreviewServer({ hostBin: fakeHost, log: (line) => logged.push(line) });
});
after(() => server.close());

interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

// Raw requests, so each test sets every header itself (Host and Origin included);
// the server's token goes as the pages send it, a cookie, unless a test says otherwise.
function send(
  path: string,
  options: { method?: string; headers?: Record<string, string>; body?: string; withToken?: boolean } = {},
): Promise<Answer> {
  const headers = { ...(options.withToken === false ? {} : { cookie: `${server.tokenName}=${server.token}` }), ...options.headers };
  return new Promise((resolve, reject) => {
    const req = request(`${server.url}${path}`, { method: options.method ?? "GET", headers }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end(options.body);
  });
}

const rpc = (method: string, params: unknown, headers: Record<string, string> = {}) =>
  send("/rpc", {
    method: "POST",
    headers: { "content-type": "application/json", ...headers },
    body: JSON.stringify({ method, params }),
  });

describe("rpc relay", () => {
  test("answers the host's result or its error text", async () => {
    const ok = await rpc("echo", { a: [1, "two"] });
    assert.equal(ok.status, 200);
    assert.deepEqual(JSON.parse(ok.body), { result: { a: [1, "two"] } });
    assert.deepEqual(JSON.parse((await rpc("fail", {})).body), { error: "no such clip" });
    assert.deepEqual(JSON.parse((await rpc("nope", null)).body), { error: "unknown method nope" });
    assert.ok(logged.includes("[host] not JSON: warming up"), logged.join("\n"));
  });

  test("bad requests get an error and never reach the host", async () => {
    const cases: { name: string; headers: Record<string, string>; body: string; status: number }[] = [
      { name: "not JSON", headers: { "content-type": "application/json" }, body: "{", status: 400 },
      { name: "no method", headers: { "content-type": "application/json" }, body: '{"params":{}}', status: 400 },
      { name: "no params", headers: { "content-type": "application/json" }, body: '{"method":"echo"}', status: 400 },
      { name: "a form post", headers: { "content-type": "text/plain" }, body: '{"method":"echo","params":{}}', status: 415 },
    ];
    for (const c of cases) {
      const answer = await send("/rpc", { method: "POST", headers: c.headers, body: c.body });
      assert.equal(answer.status, c.status, c.name);
      assert.equal(typeof JSON.parse(answer.body).error, "string", c.name);
    }
    assert.equal((await send("/rpc")).status, 405);
  });
});

test("host events reach every open /events stream", async () => {
  const received = new Promise<string>((resolve, reject) => {
    const req = request(`${server.url}/events`, { headers: { cookie: `${server.tokenName}=${server.token}` } }, (res) => {
      assert.match(String(res.headers["content-type"]), /^text\/event-stream/);
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => {
        text += chunk;
        const data = text.split("\n").find((l) => l.startsWith("data: "));
        if (data) {
          resolve(data.slice(6));
          req.destroy();
        }
      });
    });
    req.on("error", reject);
    req.end();
  });
  for (const deadline = Date.now() + 5000; server.eventStreams() === 0; ) {
    assert.ok(Date.now() < deadline, "the stream did not open");
    await new Promise((r) => setTimeout(r, 10));
  }
  await rpc("emit", { event: "glassChanged", on: true });
  assert.deepEqual(JSON.parse(await received), { event: "glassChanged", on: true });
});

test("picture routes follow the item scheme's name rules", async () => {
  const cases: { path: string; status: number; type?: string }[] = [
    { path: "/items/abc-123.png", status: 200, type: "image/png" },
    { path: "/items/missing.png", status: 404 },
    { path: "/items/abc-123.PNG", status: 404 }, // the ending is matched exactly
    { path: "/items/a_b.png", status: 404 },
    { path: "/items/.png", status: 404 },
    { path: `/items/${"a".repeat(65)}.png`, status: 404 },
    { path: "/items/..%2Fitems%2Fabc-123.png", status: 404 }, // no decoding, no way out
    { path: "/note-images/photo.JPG", status: 200, type: "image/jpeg" },
    { path: "/note-images/.hidden.png", status: 404 },
    { path: "/note-images/a%20b.png", status: 404 },
    { path: "/note-images/", status: 404 },
    { path: "/note-images/..%2F..%2Fitems%2Fabc-123.png", status: 404 },
  ];
  for (const c of cases) {
    const answer = await send(c.path);
    assert.equal(answer.status, c.status, c.path);
    if (c.type) assert.equal(answer.headers["content-type"], c.type, c.path);
  }
  const stored = await send("/items/abc-123.png");
  assert.equal(stored.headers["cache-control"], "max-age=31536000, immutable");
  assert.equal(stored.body, "png bytes");
  assert.equal((await send("/note-images/photo.JPG")).headers["cache-control"], undefined);
});

test("serves the pages and nothing else of ui/", async () => {
  const page = await send("/");
  assert.equal(page.status, 200);
  assert.match(String(page.headers["content-security-policy"]), /default-src 'self'/);
  const hud = await send("/hud.html");
  assert.match(String(hud.headers["content-security-policy"]), /script-src 'self' 'sha256-[A-Za-z0-9+/=]+'/);
  assert.equal((await send("/styles.css")).status, 200);
  for (const path of ["/package.json", "/dev/server.mjs", "/src/kit/bridge.ts", "/dist/../package.json", "/%2e%2e/README.md", "/.gitignore"]) {
    assert.equal((await send(path)).status, 404, path);
  }
});

test("other origins and other host names are refused", async () => {
  assert.equal((await rpc("echo", {}, { origin: "http://evil.example" })).status, 403);
  assert.equal((await send("/events", { headers: { origin: "null" } })).status, 403);
  assert.equal((await send("/", { headers: { host: "evil.example" } })).status, 403);
  const sameOrigin = await rpc("echo", 1, { origin: server.url });
  assert.deepEqual(JSON.parse(sameOrigin.body), { result: 1 });
  assert.equal(sameOrigin.headers["access-control-allow-origin"], undefined);
});

test("only requests carrying the server's token are answered", async () => {
  const json = { "content-type": "application/json" };
  const body = JSON.stringify({ method: "echo", params: 1 });
  const wrong = "0".repeat(server.token.length);
  const refused: { name: string; path: string; method?: string; headers: Record<string, string>; body?: string }[] = [
    { name: "a page, no token", path: "/", headers: {} },
    { name: "rpc, no token", path: "/rpc", method: "POST", headers: json, body },
    { name: "events, no token", path: "/events", headers: {} },
    { name: "a picture, no token", path: "/items/abc.png", headers: {} },
    { name: "rpc, a wrong cookie", path: "/rpc", method: "POST", headers: { ...json, cookie: `${server.tokenName}=${wrong}` }, body },
    { name: "rpc, a wrong header", path: "/rpc", method: "POST", headers: { ...json, "x-preview-token": wrong }, body },
    { name: "rpc, the token cut short", path: "/rpc", method: "POST", headers: { ...json, "x-preview-token": server.token.slice(1) }, body },
    { name: "the token in an rpc's address", path: `/rpc?${server.tokenName}=${server.token}`, method: "POST", headers: json, body },
  ];
  for (const c of refused) {
    const answer = await send(c.path, { method: c.method, headers: c.headers, body: c.body, withToken: false });
    assert.equal(answer.status, 403, c.name);
    assert.equal(answer.body, "", c.name);
  }
  const byHeader = await send("/rpc", { method: "POST", headers: { ...json, "x-preview-token": server.token }, body, withToken: false });
  assert.deepEqual(JSON.parse(byHeader.body), { result: 1 });

  // The printed address: the token becomes a cookie of this origin only, and the address loses it.
  const opened = await send(`/index.html?${server.tokenName}=${server.token}&view=all`, { withToken: false });
  assert.equal(opened.status, 303);
  assert.equal(opened.headers.location, "/index.html?view=all");
  assert.equal(String(opened.headers["set-cookie"]), `${server.tokenName}=${server.token}; Path=/; HttpOnly; SameSite=Strict`);
  const wrongAddress = await send(`/index.html?${server.tokenName}=${wrong}`, { withToken: false });
  assert.equal(wrongAddress.status, 403);
});

test("a host that is gone answers the link's own texts", async () => {
  const cases = [
    { hostBin: "/bin/false", error: /^The host process stopped$/ },
    { hostBin: "/nonexistent/quillfern-host", error: /^The host process is not running: / },
  ];
  for (const c of cases) {
    const gone = await startPreviewServer({ hostBin: c.hostBin, log: () => {} });
    try {
      const answer = await fetch(`${gone.url}/rpc`, {
        method: "POST",
        headers: { "content-type": "application/json", "x-preview-token": gone.token },
        body: JSON.stringify({ method: "settings", params: {} }),
      });
      assert.match(String(((await answer.json()) as { error?: unknown }).error), c.error, c.hostBin);
    } finally {
      await gone.close();
    }
  }
});

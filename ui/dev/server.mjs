// SPDX-License-Identifier: MIT
// The preview server: shows the pages in a plain browser, with a real
// quillfern-host behind them. It serves ui/ from one origin on 127.0.0.1 and
// stands in for the shell where the pages' bridge looks for it:
//   POST /rpc               {method, params} -> {result} or {error}, relayed
//                           to the host as one JSON line
//   GET  /events            server-sent events, one host event line each
//   GET  /items/<id>.png    the host's stored pictures (same name rules as
//   GET  /note-images/<n>   the shell's qfitem scheme)
// The host runs on a scratch data directory that is removed on close.
//
// Only this origin may use it: requests whose Host is not this server's own
// address (DNS rebinding) or whose Origin is another site are refused, and no
// cross-origin header is ever sent. Only the user who started it may use it:
// every request carries the server's token, made anew at each start (any
// account on the machine can reach 127.0.0.1, and the host behind it holds a
// real store). The address it prints holds the token once; a page opened
// through it gets the token as a cookie for this origin only, and the address
// without it is shown in the browser.
//
// Run: node dev/server.mjs [--port N] [--host-bin PATH]   (npm run preview)
import { spawn } from "node:child_process";
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const repoRoot = resolve(uiRoot, "..");
export const defaultHostBin = process.env.QF_HOST_BIN || join(repoRoot, "build", "bin", "quillfern-host");
const kAppVersion = "1.0.2";
/** How long a host request may wait for its reply, as the shell's link does. */
const kReplyTimeoutMs = 10_000;
/** A request body larger than this is refused (snippet imports travel as Base64). */
const kMaxBodyBytes = 32 * 1024 * 1024;
/** A comment line on idle event streams keeps proxies and the browser from closing them. */
const kKeepAliveMs = 15_000;

// Only the pages' own files are served: the four pages, the style sheet, the
// built scripts, translations and assets. Sources, tests and tools stay out.
const kServedTopFiles = new Set(["index.html", "palette.html", "notes.html", "hud.html", "styles.css"]);
const kServedFolders = new Set(["dist", "assets", "l10n"]);

const kContentTypes = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

const kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

const kPictureId = /^[A-Za-z0-9-]{1,64}$/;
const kNoteName = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,199}$/;

/** The content type of a note picture, by its extension (lower-cased; no dot: the whole name). */
export function noteImageType(name) {
  const dot = name.lastIndexOf(".");
  const ext = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  if (ext === "jpeg" || ext === "jpg") return "image/jpeg";
  if (ext === "webp") return "image/webp";
  if (ext === "gif") return "image/gif";
  return "image/png";
}

/** The items-folder file name for a request name, or null when the name breaks the rules. */
export function itemFileName(name) {
  if (!name.endsWith(".png")) return null;
  return kPictureId.test(name.slice(0, -4)) ? name : null;
}

/** True when `name` may name a note picture. */
export function validNoteName(name) {
  return kNoteName.test(name);
}

/**
 * One quillfern-host child speaking JSON lines. call() answers the host's
 * result or throws an Error with the host's text or the link's own text;
 * every event line goes to the listeners given to onEvent().
 */
class HostLink {
  constructor(hostBin, dataDir, log) {
    this.pending = new Map();
    this.nextId = 1;
    this.listeners = new Set();
    this.stopped = null;
    this.log = log;
    this.child = spawn(hostBin, ["--data-dir", dataDir, "--app-version", kAppVersion], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.child.on("error", (error) => this.stop(`The host process is not running: ${error.message}`));
    this.child.on("exit", () => this.stop("The host process stopped"));
    this.child.stdin.on("error", () => {});
    createInterface({ input: this.child.stdout }).on("line", (line) => this.receive(line));
  }

  receive(line) {
    let value;
    try {
      value = JSON.parse(line);
    } catch {
      this.log(`[host] not JSON: ${line}`);
      return;
    }
    if (value !== null && typeof value === "object" && Number.isInteger(value.id) && value.id >= 0) {
      const waiting = this.pending.get(value.id);
      if (!waiting) return;
      this.pending.delete(value.id);
      clearTimeout(waiting.timer);
      if ("error" in value) waiting.reject(new Error(typeof value.error === "string" ? value.error : "host error"));
      else waiting.resolve(value.result ?? null);
      return;
    }
    if (value !== null && typeof value === "object" && "event" in value) {
      for (const listener of this.listeners) listener(value, line);
      return;
    }
    this.log(`[host] ${line}`);
  }

  stop(text) {
    if (this.stopped) return;
    this.stopped = text;
    for (const waiting of this.pending.values()) {
      clearTimeout(waiting.timer);
      waiting.reject(new Error(text));
    }
    this.pending.clear();
  }

  call(method, params) {
    if (this.stopped) return Promise.reject(new Error(this.stopped));
    const id = this.nextId++;
    return new Promise((resolvePromise, rejectPromise) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        rejectPromise(new Error(`The host did not answer ${method}`));
      }, kReplyTimeoutMs);
      this.pending.set(id, { resolve: resolvePromise, reject: rejectPromise, timer });
      this.child.stdin.write(`${JSON.stringify({ id, method, params })}\n`, (error) => {
        if (!error || !this.pending.has(id)) return;
        this.pending.delete(id);
        clearTimeout(timer);
        rejectPromise(new Error(`The host process is not running: ${error.message}`));
      });
    });
  }

  onEvent(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close() {
    this.stop("The host process stopped");
    this.child.stdin.end();
    return new Promise((done) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null || this.child.pid === undefined) return done();
      const kill = setTimeout(() => this.child.kill("SIGKILL"), 2000);
      this.child.once("exit", () => {
        clearTimeout(kill);
        done();
      });
    });
  }
}

// Inline scripts are admitted by their hash, as the app's policy does for the notice page.
const policyCache = new Map();
function pagePolicy(path, html) {
  const cached = policyCache.get(path);
  if (cached && cached.html === html) return cached.policy;
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (m) => `'sha256-${createHash("sha256").update(m[1], "utf8").digest("base64")}'`,
  );
  const policy = hashes.length ? `${kPolicy}; script-src 'self' ${hashes.join(" ")}` : kPolicy;
  policyCache.set(path, { html, policy });
  return policy;
}

function send(res, status, headers, body) {
  res.writeHead(status, { "X-Content-Type-Options": "nosniff", ...headers });
  res.end(body);
}

function notFound(res) {
  send(res, 404, {}, "");
}

function sendJson(res, status, value) {
  send(res, status, { "Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store" }, JSON.stringify(value));
}

function readFileOrNull(path) {
  try {
    return statSync(path).isFile() ? readFileSync(path) : null;
  } catch {
    return null;
  }
}

/** Resolves a request path to a served file under ui/, or null. */
function staticFile(pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded === "/") decoded = "/index.html";
  if (decoded.includes("\0")) return null;
  const relative = normalize(decoded).replace(/^[/\\]+/, "");
  const parts = relative.split(sep);
  if (parts.some((part) => part === ".." || part.startsWith("."))) return null;
  const allowed = parts.length === 1 ? kServedTopFiles.has(parts[0]) : kServedFolders.has(parts[0]);
  if (!allowed) return null;
  const full = resolve(uiRoot, relative);
  return full.startsWith(uiRoot + sep) ? full : null;
}

function readBody(req) {
  return new Promise((resolveBody, rejectBody) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > kMaxBodyBytes) {
        rejectBody(new Error("The request is too large"));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolveBody(Buffer.concat(chunks).toString("utf8")));
    req.on("error", rejectBody);
  });
}

// The token: 32 random bytes as hex, sent as a cookie by the pages and as a
// header (or the cookie) by scripts.
const kTokenBytes = 32;
const kTokenName = "qf_preview";
const kTokenHeader = "x-preview-token";

function sameToken(offered, token) {
  const a = Buffer.from(String(offered));
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

function carriesToken(req, token) {
  const header = req.headers[kTokenHeader];
  if (typeof header === "string" && sameToken(header, token)) return true;
  for (const part of String(req.headers.cookie ?? "").split(";")) {
    const at = part.indexOf("=");
    if (at > 0 && part.slice(0, at).trim() === kTokenName && sameToken(part.slice(at + 1).trim(), token)) return true;
  }
  return false;
}

/**
 * Starts the preview server and its host. Options: port (0 picks a free one),
 * hostBin, dataDir (a scratch folder by default, removed on close), log.
 * Answers {url, port, dataDir, eventStreams(), close()}.
 */
export async function startPreviewServer(options = {}) {
  const log = options.log ?? ((line) => process.stderr.write(`${line}\n`));
  const ownDataDir = !options.dataDir;
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "quillfern-preview-"));
  const host = new HostLink(options.hostBin ?? defaultHostBin, dataDir, log);
  const streams = new Set();
  const token = randomBytes(kTokenBytes).toString("hex");
  let ownHosts = new Set();
  let ownOrigins = new Set();

  host.onEvent((_event, line) => {
    for (const res of streams) res.write(`data: ${line}\n\n`);
  });

  async function handleRpc(req, res) {
    const type = String(req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
    if (type !== "application/json") return sendJson(res, 415, { error: "The request must be application/json" });
    let request;
    try {
      request = JSON.parse(await readBody(req));
    } catch (error) {
      return sendJson(res, 400, { error: error instanceof SyntaxError ? "The request is not JSON" : error.message });
    }
    if (request === null || typeof request !== "object" || typeof request.method !== "string") {
      return sendJson(res, 400, { error: "command rpc missing required key method" });
    }
    if (!("params" in request)) return sendJson(res, 400, { error: "command rpc missing required key params" });
    try {
      sendJson(res, 200, { result: await host.call(request.method, request.params) });
    } catch (error) {
      sendJson(res, 200, { error: error.message });
    }
  }

  function handleEvents(req, res) {
    res.writeHead(200, {
      "Content-Type": "text/event-stream; charset=utf-8",
      "Cache-Control": "no-store",
      "X-Content-Type-Options": "nosniff",
    });
    res.write(": connected\n\n");
    streams.add(res);
    const keepAlive = setInterval(() => res.write(": keep-alive\n\n"), kKeepAliveMs);
    req.on("close", () => {
      clearInterval(keepAlive);
      streams.delete(res);
    });
  }

  function handlePicture(res, rawName, folder, typeOf, headers) {
    const body = readFileOrNull(join(dataDir, ...folder, rawName));
    if (!body) return notFound(res);
    send(res, 200, { "Content-Type": typeOf(rawName), ...headers }, body);
  }

  function handle(req, res) {
    if (!ownHosts.has(String(req.headers.host ?? ""))) return send(res, 403, {}, "");
    const origin = req.headers.origin;
    if (origin !== undefined && !ownOrigins.has(origin)) return send(res, 403, {}, "");
    let url;
    try {
      url = new URL(req.url ?? "/", "http://preview.invalid");
    } catch {
      return notFound(res);
    }
    const path = url.pathname;
    const offered = url.searchParams.get(kTokenName);
    if (offered !== null && req.method === "GET" && sameToken(offered, token)) {
      // The printed address: keep the token as a cookie, show the address without it.
      url.searchParams.delete(kTokenName);
      return send(res, 303, {
        Location: url.pathname + url.search,
        "Set-Cookie": `${kTokenName}=${token}; Path=/; HttpOnly; SameSite=Strict`,
      }, "");
    }
    if (!carriesToken(req, token)) return send(res, 403, {}, "");
    if (path === "/rpc") {
      if (req.method !== "POST") return send(res, 405, { Allow: "POST" }, "");
      return void handleRpc(req, res);
    }
    if (req.method !== "GET" && req.method !== "HEAD") return send(res, 405, { Allow: "GET, HEAD" }, "");
    if (path === "/events") return handleEvents(req, res);
    // Browsers ask for it on their own; the pages have none.
    if (path === "/favicon.ico") return send(res, 204, {}, "");
    // Names are taken as they arrive, without percent-decoding, as the qfitem scheme does.
    if (path.startsWith("/items/")) {
      const name = itemFileName(path.slice("/items/".length));
      if (!name) return notFound(res);
      return handlePicture(res, name, ["items"], () => "image/png", { "Cache-Control": "max-age=31536000, immutable" });
    }
    if (path.startsWith("/note-images/")) {
      const name = path.slice("/note-images/".length);
      if (!validNoteName(name)) return notFound(res);
      return handlePicture(res, name, ["backup-kept", "NoteImages"], noteImageType, {});
    }
    const file = staticFile(path);
    const body = file && readFileOrNull(file);
    if (!body) return notFound(res);
    const ext = extname(file).toLowerCase();
    const headers = { "Content-Type": kContentTypes[ext] ?? "application/octet-stream", "Cache-Control": "no-cache" };
    if (ext === ".html") headers["Content-Security-Policy"] = pagePolicy(file, body.toString("utf8"));
    send(res, 200, headers, req.method === "HEAD" ? undefined : body);
  }

  const server = createServer(handle);
  // An idle connection stays until its client closes it: with the server's
  // own 5 s limit, a busy machine let a client reuse one the server had just
  // closed, and the request failed without reaching it.
  server.keepAliveTimeout = 0;
  await new Promise((resolveListen, rejectListen) => {
    server.once("error", rejectListen);
    server.listen(options.port ?? 0, "127.0.0.1", resolveListen);
  });
  const port = server.address().port;
  ownHosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
  ownOrigins = new Set([...ownHosts].map((h) => `http://${h}`));

  let closing = null;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    token,
    tokenName: kTokenName,
    dataDir,
    eventStreams: () => streams.size,
    close() {
      closing ??= (async () => {
        for (const res of streams) res.end();
        streams.clear();
        const closed = new Promise((done) => server.close(() => done()));
        server.closeAllConnections();
        await closed;
        await host.close();
        if (ownDataDir) rmSync(dataDir, { recursive: true, force: true });
      })();
      return closing;
    },
  };
}

function argValue(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const hostBin = argValue("--host-bin") ?? defaultHostBin;
  if (!existsSync(hostBin)) console.warn(`preview: ${hostBin} is missing; build it first (cmake --build build)`);
  const preview = await startPreviewServer({ port: Number(argValue("--port") ?? 5178), hostBin });
  console.log(`preview: ${preview.url}/?${kTokenName}=${preview.token} (host data in ${preview.dataDir})`);
  const stop = () => preview.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

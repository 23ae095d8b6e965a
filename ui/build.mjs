// SPDX-License-Identifier: MIT
// Bundles each page's entry module (src/<page's folder>/<entry>.ts) into
// dist/<entry>.js, and makes assets/fonts/InterVariable.woff2 from Debian's
// Inter variable font (fonts-inter-variable ships only TrueType). A page
// whose entry does not exist yet is skipped, so the build stays green while
// pages arrive one by one. The notice page (hud.html) has its script inline
// and no entry.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
// The bundle names are what the pages load (index.html loads dist/main.js),
// so they stay flat whatever folder an entry lives in.
const pageEntries = {
  main: "drawer/main.ts",
  palette: "palette/palette.ts",
  notes: "notes/notes.ts",
  // The Regex tester's matcher runs in a module worker of its own.
  regexworker: "drawer/actions/regexworker.ts",
  // The note graph's lines are drawn in bands by workers of their own.
  graphworker: "notes/graphworker.ts",
};
const interSource = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
const interTarget = join(root, "assets", "fonts", "InterVariable.woff2");

// woff2_compress writes beside its input, so it works on a copy in a scratch folder.
function makeInterWoff2() {
  if (!existsSync(interSource)) {
    console.warn(`ui: ${interSource} is missing (fonts-inter-variable); pages fall back to the next face`);
    return;
  }
  if (existsSync(interTarget) && statSync(interTarget).mtimeMs >= statSync(interSource).mtimeMs) return;
  const scratch = mkdtempSync(join(tmpdir(), "qf-font-"));
  try {
    const copy = join(scratch, "InterVariable.ttf");
    copyFileSync(interSource, copy);
    const run = spawnSync("woff2_compress", [copy], { stdio: ["ignore", "ignore", "inherit"] });
    if (run.status !== 0) {
      console.warn("ui: woff2_compress failed or is missing (package woff2); the Inter font is not built");
      return;
    }
    mkdirSync(dirname(interTarget), { recursive: true });
    copyFileSync(join(scratch, "InterVariable.woff2"), interTarget);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

makeInterWoff2();

const entryPoints = Object.entries(pageEntries)
  .map(([out, entry]) => ({ in: join(root, "src", entry), out }))
  .filter(({ in: path }) => existsSync(path));

const outdir = join(root, "dist");
rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });

const common = { outdir, bundle: true, format: "esm", target: "es2022", sourcemap: false, minify: false, logLevel: "warning" };
// The drawer's page lives as long as the app: what it imports only when a
// part is first opened (the Settings sheet, the emoji catalogue, the vault,
// the developer panels, the template library) goes into chunks of its own,
// which the web process reads, compiles and keeps only from then on. The
// other pages are built whole, as before.
const [drawerEntries, otherEntries] = [
  entryPoints.filter(({ out }) => out === "main"),
  entryPoints.filter(({ out }) => out !== "main"),
];
if (drawerEntries.length > 0) await build({ ...common, entryPoints: drawerEntries, splitting: true, chunkNames: "main-[hash]" });
if (otherEntries.length > 0) await build({ ...common, entryPoints: otherEntries });
console.log(`ui: built ${entryPoints.length} page bundle(s) into dist/`);

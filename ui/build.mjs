// SPDX-License-Identifier: MIT
// Bundles each page's entry module (src/<page's folder>/<entry>.ts) into
// dist/<entry>.js, and makes the pages' Inter faces (assets/fonts/Inter-<weight>.woff2)
// from Debian's Inter variable font (fonts-inter-variable ships only TrueType).
// A page whose entry does not exist yet is skipped, so the build stays green
// while pages arrive one by one. The notice page (hud.html) has its script
// inline and no entry.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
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
  graphworker: "notes/graph/graphworker.ts",
};
const interSource = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
const fontDir = join(root, "assets", "fonts");

// One face per weight, cut from the variable font at that weight: drawn at
// several weights, the variable face cost the drawer's web process about
// 3.5 MiB more than plain faces that draw the same pixels. The weights are
// those the pages' @font-face rules name, so a face added there is made here.
function faceWeights() {
  const weights = new Set();
  for (const page of ["styles.css", "hud.html"]) {
    for (const m of readFileSync(join(root, page), "utf8").matchAll(/assets\/fonts\/Inter-(\d+)\.woff2/g)) weights.add(Number(m[1]));
  }
  return [...weights].sort((a, b) => a - b);
}

function run(program, args, missing) {
  const done = spawnSync(program, args, { stdio: ["ignore", "ignore", "inherit"] });
  if (done.status !== 0) console.warn(`ui: ${program} failed or is missing (${missing}); the Inter faces are not built`);
  return done.status === 0;
}

// woff2_compress writes beside its input, so each face is cut into a scratch folder.
function makeInterFaces() {
  if (!existsSync(interSource)) {
    console.warn(`ui: ${interSource} is missing (fonts-inter-variable); pages fall back to the next face`);
    return;
  }
  const made = statSync(interSource).mtimeMs;
  const wanted = faceWeights().filter((weight) => {
    const target = join(fontDir, `Inter-${weight}.woff2`);
    return !existsSync(target) || statSync(target).mtimeMs < made;
  });
  if (wanted.length === 0) return;
  const scratch = mkdtempSync(join(tmpdir(), "qf-font-"));
  try {
    mkdirSync(fontDir, { recursive: true });
    for (const weight of wanted) {
      const face = join(scratch, `Inter-${weight}.ttf`);
      if (!run("fonttools", ["varLib.instancer", "-q", interSource, `wght=${weight}`, "-o", face], "package fonttools")) return;
      if (!run("woff2_compress", [face], "package woff2")) return;
      copyFileSync(join(scratch, `Inter-${weight}.woff2`), join(fontDir, `Inter-${weight}.woff2`));
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

makeInterFaces();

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

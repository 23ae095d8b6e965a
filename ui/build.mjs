// SPDX-License-Identifier: MIT
// Bundles each page's entry module (src/<page>.ts) into dist/<page>.js.
// A page whose entry does not exist yet is skipped, so the build stays green
// while pages arrive one by one.
import { build } from "esbuild";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const pageEntries = ["main", "palette", "notes", "hud"];

const entryPoints = pageEntries
  .map((name) => join(root, "src", `${name}.ts`))
  .filter((path) => existsSync(path));

const outdir = join(root, "dist");
rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });

if (entryPoints.length > 0) {
  await build({
    entryPoints,
    outdir,
    bundle: true,
    format: "esm",
    target: "es2022",
    sourcemap: false,
    minify: false,
    logLevel: "warning",
  });
}
console.log(`ui: built ${entryPoints.length} page bundle(s) into dist/`);

// SPDX-License-Identifier: MIT
// The drawer's page is loaded when the app starts and lives as long as it, so
// the parts most openings never show are read only when first opened. One
// static import of them anywhere in the drawer's modules puts them back into
// the start (and into the idle app's memory) without any test of the panels
// noticing; this reads the import graph the bundler sees.
import assert from "node:assert/strict";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { build, type Metafile } from "esbuild";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

/** The modules read only when their part first opens. */
const kDeferred = [
  "src/drawer/settings/sheet.ts",
  "src/drawer/settings/general.ts",
  "src/drawer/settings/rules.ts",
  "src/drawer/vault/vault.ts",
  "src/drawer/emoji/emoji.ts",
  "src/drawer/emoji/emoji-data.ts",
  "src/drawer/actions/devpanels.ts",
  "src/drawer/snippets/templates.ts",
];

/** Where each part is opened from: a dynamic import of the part by that module. */
const kOpenings: [opener: string, part: string][] = [
  ["src/drawer/settings/door.ts", "src/drawer/settings/sheet.ts"],
  ["src/drawer/views.ts", "src/drawer/vault/vault.ts"],
  ["src/drawer/views.ts", "src/drawer/emoji/emoji.ts"],
  ["src/drawer/actions/actionbar.ts", "src/drawer/actions/devpanels.ts"],
  ["src/drawer/chips.ts", "src/drawer/snippets/templates.ts"],
];

async function drawerGraph(): Promise<Metafile> {
  const result = await build({
    entryPoints: [join(uiDir, "src/drawer/main.ts")],
    absWorkingDir: uiDir,
    bundle: true,
    splitting: true,
    format: "esm",
    outdir: join(uiDir, "dist-test-unused"),
    write: false,
    metafile: true,
    logLevel: "silent",
  });
  return result.metafile;
}

/** The modules reached from `from` through imports of the given kinds. */
function reached(meta: Metafile, from: string, follow: (kind: string) => boolean): Set<string> {
  const seen = new Set<string>([from]);
  const queue = [from];
  while (queue.length > 0) {
    for (const edge of meta.inputs[queue.pop()!]?.imports ?? []) {
      if (!follow(edge.kind) || seen.has(edge.path)) continue;
      seen.add(edge.path);
      queue.push(edge.path);
    }
  }
  return seen;
}

test("the drawer's rarely opened parts stay out of its start and are still reachable", async () => {
  const meta = await drawerGraph();
  const entry = "src/drawer/main.ts";
  const atStart = reached(meta, entry, (kind) => kind === "import-statement");
  const atAll = reached(meta, entry, () => true);
  // The start still holds the page itself (a wrong entry would pass everything below).
  for (const module of ["src/drawer/views.ts", "src/drawer/grid/cards.ts", "src/drawer/settings/door.ts"]) {
    assert.ok(atStart.has(module), `${module} is read at the start`);
  }
  for (const module of kDeferred) {
    assert.ok(!atStart.has(module), `${module} is read at the start: a static import brought it back`);
    assert.ok(atAll.has(module), `${module} cannot be reached from the drawer at all`);
  }
  for (const [opener, part] of kOpenings) {
    assert.ok(atStart.has(opener), `${opener} is not read at the start`);
    const edge = meta.inputs[opener]?.imports.find((found) => found.path === part);
    assert.equal(edge?.kind, "dynamic-import", `${opener} does not open ${part} when it is first needed`);
  }
  // Each deferred part becomes a chunk of its own, not part of main.js.
  const mainOut = Object.entries(meta.outputs).find(([, out]) => out.entryPoint === entry);
  assert.ok(mainOut, "no output for the drawer's entry");
  for (const module of kDeferred) assert.ok(!(module in mainOut[1].inputs), `${module} is bundled into main.js`);
});

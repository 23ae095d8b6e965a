// SPDX-License-Identifier: MIT
// The page modules import each other without a circle: a page's modules
// import the kit and each other, and what two of them share goes into a
// module of its own. Every import counts, `import type` too.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import ts from "typescript";

const srcDir = resolve(dirname(fileURLToPath(import.meta.url)), "..", "src");

/** Each module of `dir` (a path relative to it) and the modules it imports. */
function importGraph(dir: string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  const files = readdirSync(dir, { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".ts") && !f.endsWith(".d.ts"));
  for (const file of files) {
    const path = join(dir, file);
    const imported = ts.preProcessFile(readFileSync(path, "utf8"), true, true).importedFiles.map((ref) => ref.fileName);
    const local = imported.filter((name) => name.startsWith("."));
    graph.set(
      file,
      local.map((name) => {
        const target = resolve(dirname(path), name);
        const found = [target, `${target}.ts`, join(target, "index.ts")].find((candidate) => candidate.endsWith(".ts") && existsSync(candidate));
        assert.ok(found, `${file} imports ${name}, which is no module`);
        return relative(dir, found);
      }),
    );
  }
  return graph;
}

/** One circle of imports as the path around it (first module repeated at the end), or null when there is none. */
function importCycle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (module: string): string[] | null => {
    const at = path.indexOf(module);
    if (at >= 0) return [...path.slice(at), module];
    if (done.has(module)) return null;
    path.push(module);
    for (const next of graph.get(module) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    done.add(module);
    return null;
  };
  for (const module of [...graph.keys()].sort()) {
    const cycle = visit(module);
    if (cycle) return cycle;
  }
  return null;
}

test("no module of ui/src imports itself through others", () => {
  const graph = importGraph(srcDir);
  assert.ok(graph.size > 0 && [...graph.values()].some((imports) => imports.length > 0), "no imports were read");
  const cycle = importCycle(graph);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(" -> ")}`);
});

test("the cycle check finds a circle of any length and passes shared imports", () => {
  const cases: [string, Record<string, string[]>, string[] | null][] = [
    ["a diamond", { a: ["b", "c"], b: ["d"], c: ["d"], d: [] }, null],
    ["two modules", { a: ["b"], b: ["a"] }, ["a", "b", "a"]],
    ["a module importing itself", { a: ["a"] }, ["a", "a"]],
    ["a circle below a clean start", { a: ["b"], b: ["c"], c: ["d"], d: ["b"] }, ["b", "c", "d", "b"]],
  ];
  for (const [name, edges, cycle] of cases) assert.deepEqual(importCycle(new Map(Object.entries(edges))), cycle, name);
});

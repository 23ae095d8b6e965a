// SPDX-License-Identifier: MIT
// Type-checks, then runs every tests/**/*.test.ts with node's test runner (TypeScript through
// tsx). Node's own output ends with its "# pass N" and "# fail N" lines,
// which scripts/test.sh adds to the total; with no test files it prints them
// as zero itself.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(dirname(fileURLToPath(import.meta.url)));

function findTests(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "node_modules" ? [] : findTests(path);
    return entry.name.endsWith(".test.ts") ? [relative(root, path)] : [];
  });
}

const files = findTests(join(root, "tests")).sort();

// Type-check first; tsc refuses to run on a tree with no TypeScript in it.
const hasSources = existsSync(join(root, "src")) && readdirSync(join(root, "src"), { recursive: true }).some((f) => f.endsWith(".ts"));
if (hasSources || files.length > 0) {
  const tsc = spawnSync(process.execPath, [join(root, "node_modules/typescript/bin/tsc"), "--noEmit"], {
    cwd: root,
    stdio: "inherit",
  });
  if (tsc.status !== 0) {
    console.log("# pass 0\n# fail 1");
    process.exit(1);
  }
}
if (files.length === 0) {
  console.log("# pass 0\n# fail 0");
  process.exit(0);
}
const run = spawnSync(process.execPath, ["--import", "tsx", "--test", "--test-reporter=tap", ...files], {
  cwd: root,
  stdio: "inherit",
});
process.exit(run.status ?? 1);

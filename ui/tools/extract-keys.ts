// SPDX-License-Identifier: MIT
// Writes ui/l10n/keys.json: every English text the pages and the shell's
// notices show (see l10n-keys.ts for how they are found). Run it after
// adding or changing a page or notice text (npm run keys); the tests fail
// while the file is out of date, and while a table in ui/l10n/ lacks a key.
import { writeFileSync } from "node:fs";

import { extractKeys, keysPath } from "./l10n-keys.ts";

const keys = extractKeys();
writeFileSync(keysPath, JSON.stringify(keys, null, 2) + "\n");
console.log(`l10n: ${keys.length} keys (${keys.filter((k) => k.includes("%@")).length} patterns) in ${keysPath}`);

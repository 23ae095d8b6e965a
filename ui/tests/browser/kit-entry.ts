// SPDX-License-Identifier: MIT
// The page kit as one script for the browser tests: every module on
// `globalThis.qfKit`, so a test page can drive it directly.
import * as backgrounds from "../../src/kit/backgrounds.ts";
import * as icons from "../../src/kit/icons.ts";
import * as l10n from "../../src/kit/l10n.ts";
import * as menu from "../../src/kit/menu.ts";
import * as platform from "../../src/kit/platform.ts";
import * as shortcuts from "../../src/kit/shortcuts.ts";
import * as themes from "../../src/kit/themes.ts";

const kit = { backgrounds, icons, l10n, menu, platform, shortcuts, themes };
(globalThis as unknown as { qfKit: typeof kit }).qfKit = kit;

export type Kit = typeof kit;

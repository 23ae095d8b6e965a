// SPDX-License-Identifier: MIT
// The desktop a desktop list names, and the type scale of a desktop font size.
import assert from "node:assert/strict";
import { test } from "node:test";

import { desktopOf, typeScale } from "../src/kit/platform.ts";

test("desktopOf: Qt desktops take the KDE look, GNOME and Unity the GNOME look, the rest other", () => {
  const cases: [string, string][] = [
    ["GNOME", "gnome"],
    ["ubuntu:GNOME", "gnome"],
    ["pop:GNOME", "gnome"],
    ["Unity", "gnome"],
    ["KDE", "kde"],
    ["LXQt", "kde"],
    ["X-Cinnamon", "other"],
    ["", "other"],
    ["GNOME-Flashback:GNOME", "gnome"],
  ];
  for (const [names, desktop] of cases) assert.equal(desktopOf(names), desktop, names);
});

test("typeScale rounds each step to a tenth of a pixel", () => {
  assert.deepEqual(typeScale(14.7), {
    "--fs-caption": "12.1px",
    "--fs-small": "13.2px",
    "--fs-body": "14.7px",
    "--fs-title": "17.3px",
    "--fs-display": "20px",
  });
  assert.equal(typeScale(13.3)["--fs-body"], "13.3px");
});

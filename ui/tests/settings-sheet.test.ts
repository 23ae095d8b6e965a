// SPDX-License-Identifier: MIT
// The Settings sheet's rules that need no page: which pages a search lists,
// the row badges, where an info popover stands, the custom separator's cut
// and the feedback mail links.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { bugReportLink, cutSeparator, mailLink, shareServerProblem } from "../src/drawer/settings/general.ts";
import { glyphFor, placeInfo, readSwitch } from "../src/drawer/settings/kit.ts";
import { appSuggestions } from "../src/drawer/settings/privacy.ts";
import { listedPages, PAGES } from "../src/drawer/settings/sheet.ts";

describe("the page table and its search", () => {
  test("twelve pages in five groups, each group's pages together", () => {
    assert.equal(new Set(PAGES.map((p) => p.tab)).size, 12);
    const groups = PAGES.map((p) => p.group).filter((g, i, all) => all.indexOf(g) === i);
    assert.deepEqual(groups, ["Library", "Picker", "Automation", "Data & safety", "Quillfern"]);
    // A group never comes back after another began.
    const runs = PAGES.map((p) => p.group).filter((g, i, all) => i === 0 || all[i - 1] !== g);
    assert.deepEqual(runs, groups);
  });

  test("a query lists the pages whose title, words or subtitle hold it", () => {
    const cases: [string, string[]][] = [
      ["", PAGES.map((p) => p.tab)],
      ["  GLASS ", ["look"]],
      ["passphrase", ["backups"]],
      ["keep", ["sessions", "history"]],
      ["disk", ["history"]],
      ["no page says this", []],
    ];
    for (const [query, tabs] of cases) assert.deepEqual(listedPages(query).map((p) => p.tab), tabs, query);
  });
});

describe("the row kit", () => {
  test("a switch reads its fallback only when unset", () => {
    const settings = { a: null, b: false, c: true, d: "yes" };
    assert.deepEqual(
      ["a", "b", "c", "d", "missing"].map((k) => readSwitch(settings, k, true)),
      [true, false, true, false, true],
    );
  });

  test("a row's badge comes from the first word of the table its label holds, else the page's", () => {
    assert.equal(glyphFor("Launch at login", "sliders"), "power");
    assert.equal(glyphFor("Paste to the app in front", "sliders"), "paste");
    assert.equal(glyphFor("Show tips in the drawer header", "sliders"), "sliders");
    // "Pin to top" holds "pin" before any later word.
    assert.equal(glyphFor("Pin to top", "sliders"), "pin");
  });

  test("an info popover stays 12 px inside the card and goes above its button near the bottom", () => {
    const card = { width: 600, height: 400 };
    assert.deepEqual(placeInfo(card, { left: 100, top: 50, bottom: 68, width: 18 }, { width: 200, height: 80 }), { left: 86, top: 76, arrow: 18, above: false });
    // Near the right edge the popover is pulled in; the arrow still points at the button.
    assert.deepEqual(placeInfo(card, { left: 570, top: 50, bottom: 68, width: 18 }, { width: 200, height: 80 }), { left: 388, top: 76, arrow: 186, above: false });
    // Near the bottom it hangs above, and never above the card's top margin.
    assert.deepEqual(placeInfo(card, { left: 0, top: 340, bottom: 358, width: 18 }, { width: 200, height: 80 }), { left: 12, top: 252, arrow: -8, above: true });
    assert.equal(placeInfo({ width: 600, height: 100 }, { left: 20, top: 40, bottom: 58, width: 18 }, { width: 200, height: 80 }).top, 12);
  });
});

describe("the General and About pages", () => {
  test("the custom separator is cut to 64 code units, never inside a surrogate pair", () => {
    assert.equal(cutSeparator("a".repeat(70)), "a".repeat(64));
    assert.equal(cutSeparator("a".repeat(63) + "😀b"), "a".repeat(63));
    assert.equal(cutSeparator("a".repeat(62) + "😀b"), "a".repeat(62) + "😀");
    assert.equal(cutSeparator(" • "), " • ");
  });

  test("a sharing address is kept only as a web address over http or https, or empty to turn sharing off", () => {
    const refused = "Type a web address that starts with https:// or http://.";
    const cases: [string, string | null][] = [
      ["", null],
      ["   ", null],
      ["https://dav.example.org/share/", null],
      [" http://127.0.0.1:8080/s ", null],
      ["https://me:secret@dav.example.org/share/", null],
      ["dav.example.org/share/", refused],
      ["ftp://dav.example.org/share/", refused],
      ["file:///home/me/share/", refused],
      ["javascript:alert(1)", refused],
      ["https://", refused],
      [`https://dav.example.org/${"a".repeat(2100)}/`, refused],
    ];
    for (const [typed, problem] of cases) assert.equal(shareServerProblem(typed), problem, typed);
  });

  test("the feedback links encode subject and body", () => {
    assert.match(mailLink("Quillfern: Feature Request", "What?\n"), /^mailto:[^?]+\?subject=Quillfern%3A%20Feature%20Request&body=What%3F%0A$/);
    const body = decodeURIComponent(bugReportLink({ version: "1.0.2", os: "linux" }).split("&body=")[1]);
    assert.equal(body, "What happened, and what did you expect?\n\n\nQuillfern v1.0.2 on Linux\n");
    assert.match(decodeURIComponent(bugReportLink(null)), /Quillfern preview on system\n$/);
  });
});

test("a source differing from an excluded app only in case is not offered", () => {
  assert.deepEqual(appSuggestions(["Firefox", "gedit", "Terminal"], ["firefox", "Terminal"]), ["gedit"]);
});

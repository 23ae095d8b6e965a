// SPDX-License-Identifier: MIT
// The icon set: every name the pages use is drawn, in the set's conventions,
// and the telling drawings have the shapes that make them recognisable.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { icon, ICON_NAMES, LABEL_ICONS, labelGlyph } from "../src/kit/icons.ts";

const kNames = `magnifier, xmark, graph, rectangle-split, xmark-circle, sparkles, note, info, mic, funnel, sliders,
filter-circle, ellipsis-circle, record-circle, stop-circle, pause-circle, pause-circle-fill, sun-fill, moon-fill,
chevron-compact-right, chevron-compact-left, square-on-square, photo, doc, align-left, curly, justify-left, calendar,
envelope, phone, square-arrow-down, mappin, number, code, clock, star, tray-full, stack-3d, grid-3x3-fill,
face-smiling, lock-fill, bolt, grid, rows, circle-half, undo, stack, pause, play, gear, chevron, plus-circle-fill,
arrow-circlepath, tray-down-fill, clipboard, keyboard, eyedropper, repeat, merge, compare, trash, ellipsis, tray, tag,
tag-fill, paste, copy, wand, pencil, text-viewfinder, text-magnifier, qrcode, eye-slash, key, creditcard,
arrow-up-forward, link-circle, link, flame, flame-fill, plus, power, chart, person, eye, arrow-up-down, pin, pin-fill,
checkmark, qrcode-make, tablecells, doc-richtext, asterisk-circle, abc-dotted, function, wand-stars, lock-open, heart,
flag, bookmark, bookmark-fill, folder, paperclip, cart, briefcase, lightbulb, books, tray-arrow-down, tray-arrow-up,
chevron-down, chevron-right, none, text-quote`
  .split(",")
  .map((name) => name.trim());

describe("icon", () => {
  test("the set holds exactly the 113 names, each drawn; none draws an empty box", () => {
    assert.equal(kNames.length, 113);
    assert.deepEqual([...ICON_NAMES].sort(), [...kNames].sort());
    for (const name of kNames) {
      const svg = icon(name);
      assert.match(svg, /^<svg [^>]*viewBox="0 0 16 16"/, name);
      assert.match(svg, /aria-hidden="true"/, name);
      assert.match(svg, /stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/, name);
      const shapes = svg.replace(/^<svg[^>]*>|<\/svg>$/g, "");
      if (name === "none") assert.equal(shapes, "");
      else assert.match(shapes, /<(path|circle|rect) /, name);
      assert.equal(svg.includes('fill="currentColor"'), name.endsWith("-fill") || ["record-circle", "stop-circle", "circle-half"].includes(name), name);
    }
  });

  test("the telling drawings", () => {
    assert.match(icon("magnifier"), /<circle cx="7" cy="7" r="4.6"\/><path d="M10.4 10.4L14 14"\/>/);
    assert.match(icon("xmark"), /d="M4 4l8 8M12 4l-8 8"/);
    assert.match(icon("plus"), /d="M8 3.5v9M3.5 8h9"/);
    assert.match(icon("checkmark"), /d="M3.5 8.4l3.1 3.1 5.9-6.7"/);
    assert.match(icon("info"), /<circle cx="8" cy="8" r="6"\/><path d="M8 7.2V11"\/><path d="M8 5h.01"/);
    const grid = icon("grid-3x3-fill");
    for (const x of [2.5, 6.4, 10.3]) for (const y of [2.5, 6.4, 10.3]) assert.ok(grid.includes(`<rect x="${x}" y="${y}" width="3.2" height="3.2" rx="0.7"`), `${x},${y}`);
  });

  test("own stroke widths and the white bars of pause-circle-fill", () => {
    assert.match(icon("ellipsis"), /stroke-width="2.4"/);
    assert.match(icon("gear"), /stroke-width="1.9"/);
    assert.match(icon("ellipsis-circle"), /stroke-width="2"/);
    assert.match(icon("face-smiling"), /stroke-width="2"/);
    assert.match(icon("abc-dotted"), /stroke-width="1.25"/);
    assert.match(icon("pause-circle-fill"), /stroke="#fff"/);
  });

  test("an unknown name, or one from Object's prototype, gives the empty text", () => {
    for (const name of ["no-such-icon", "", "toString", "__proto__"]) assert.equal(icon(name), "", name);
  });
});

describe("label icons", () => {
  test("sixteen symbols in menu order, each naming a drawn icon", () => {
    assert.equal(LABEL_ICONS.length, 16);
    assert.deepEqual(LABEL_ICONS.slice(0, 3).map((l) => [l.symbol, l.icon, l.name]), [
      ["tag.fill", "tag-fill", "Tag"],
      ["star.fill", "star", "Star"],
      ["heart.fill", "heart", "Heart"],
    ]);
    for (const label of LABEL_ICONS) assert.notEqual(icon(label.icon), "", label.icon);
  });

  test("labelGlyph: the icon for a symbol; tag-fill for none or an unknown one", () => {
    assert.equal(labelGlyph("lightbulb.fill"), "lightbulb");
    assert.equal(labelGlyph("paperclip"), "paperclip");
    assert.equal(labelGlyph(undefined), "tag-fill");
    assert.equal(labelGlyph(null), "tag-fill");
    assert.equal(labelGlyph("rocket.fill"), "tag-fill");
  });
});

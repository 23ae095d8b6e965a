// SPDX-License-Identifier: MIT
// A clip's face: the kinds' names and colours, the colours a text clip can
// spell with their nine notations and the ink that reads on them, and the
// JSON layout with its coloured tokens.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { colourOf, cssOf, formatsOf, hexOf, inkOn, parseColour, rgbOf, short } from "../src/drawer/actions/color.ts";
import { jsonTokens, prettyJSON } from "../src/drawer/actions/jsonview.ts";
import { KINDS, typeOf } from "../src/kit/kinds.ts";

describe("kinds", () => {
  test("each type has its name, its light and dark colours and its glyph", () => {
    const rows: [string, string, string, string, string][] = [
      ["text", "Text", "48, 176, 199", "64, 200, 224", "justify-left"],
      ["long", "Text", "48, 176, 199", "64, 200, 224", "justify-left"],
      ["url", "Link", "0, 122, 255", "10, 132, 255", "link"],
      ["image", "Image", "175, 82, 222", "191, 90, 242", "photo"],
      ["json", "JSON", "255, 149, 0", "255, 159, 10", "curly"],
      ["file", "File", "52, 199, 89", "48, 209, 88", "doc"],
      ["snippet", "Snippet", "255, 204, 0", "255, 214, 10", "curly"],
      ["note", "Note", "88, 86, 214", "94, 92, 230", "note"],
      ["color", "Color", "255, 45, 85", "255, 55, 95", "eyedropper"],
    ];
    assert.deepEqual(Object.keys(KINDS).sort(), rows.map((r) => r[0]).sort());
    for (const [type, name, rgb, dark, glyph] of rows) assert.deepEqual(typeOf(type), { name, rgb, dark, glyph }, type);
  });

  test("a type not in the table, synthetic ones and inherited names included, is text", () => {
    for (const type of ["slot", "card", "vault", "emoji", "", "toString", "constructor"]) {
      assert.equal(typeOf(type), KINDS.text, type);
    }
  });
});

describe("colours", () => {
  test("#ff5f5f in the nine notations, in order", () => {
    const colour = parseColour("#ff5f5f");
    assert.ok(colour);
    assert.deepEqual(formatsOf(colour), [
      { name: "HEX", value: "#FF5F5F" },
      { name: "RGB", value: "rgb(255, 95, 95)" },
      { name: "HSL", value: "hsl(0, 100%, 69%)" },
      { name: "HSB", value: "hsb(0, 63%, 100%)" },
      { name: "CMYK", value: "cmyk(0%, 63%, 63%, 0%)" },
      { name: "SwiftUI", value: "Color(red: 1.0, green: 0.373, blue: 0.373)" },
      { name: "AppKit", value: "NSColor(srgbRed: 1.0, green: 0.373, blue: 0.373, alpha: 1.0)" },
      { name: "Android", value: "0xFFFF5F5F" },
      { name: "Tailwind", value: "bg-[#ff5f5f]" },
    ]);
  });

  test("what each written form reads as", () => {
    const cases: [string, string, string][] = [
      ["#abc", "#AABBCC", "rgb(170, 187, 204)"],
      ["#FFF", "#FFFFFF", "rgb(255, 255, 255)"],
      ["#FF5F5F80", "#FF5F5F80", "rgba(255, 95, 95, 0.5)"],
      ["#0008", "#00000088", "rgba(0, 0, 0, 0.53)"],
      ["  #ff5f5f  ", "#FF5F5F", "rgb(255, 95, 95)"], // trimmed
      ["rgba(0, 0, 0, 0.5)", "#00000080", "rgba(0, 0, 0, 0.5)"],
      ["rgb(255 95 95)", "#FF5F5F", "rgb(255, 95, 95)"],
      ["RGB(255,95,95)", "#FF5F5F", "rgb(255, 95, 95)"],
      ["rgb(255 95 95 / 50%)", "#FF5F5F80", "rgba(255, 95, 95, 0.5)"],
      ["rgb(100%, 0%, 0%)", "#FF0000", "rgb(255, 0, 0)"],
      ["hsl(120, 100%, 50%)", "#00FF00", "rgb(0, 255, 0)"],
      ["hsl(480deg 100% 50%)", "#00FF00", "rgb(0, 255, 0)"], // hue modulo 360
      ["hsl(10, 50%, 50%)", "#BF5540", "rgb(191, 85, 64)"],
      ["hsla(240, 100%, 50%, 0.25)", "#0000FF40", "rgba(0, 0, 255, 0.25)"],
    ];
    for (const [text, hex, rgb] of cases) {
      const colour = parseColour(text);
      assert.ok(colour, text);
      assert.equal(hexOf(colour), hex, text);
      assert.equal(rgbOf(colour), rgb, text);
    }
  });

  test("texts that are no colour", () => {
    for (const text of [
      "facade", "123456", "#12345", "#ggg", "rgb(300, 0, 0)", "rgb(0, 0)", "rgb(1.2.3, 0, 0)", "rgba(0, 0, 0, 2)",
      "hsl(10, 150%, 50%)", "hsl(10, 50, 50)", "use #fff here", "", "   ", "#fff\n#000", "red",
      `rgb(${"0".repeat(40)}, 0, 0)`, // over 48 characters
    ]) {
      assert.equal(parseColour(text), null, JSON.stringify(text));
    }
  });

  test("only a text clip whose preview is at most 48 characters is read", () => {
    assert.ok(colourOf("text", "#ff5f5f"));
    assert.equal(colourOf("snippet", "#ff5f5f"), null);
    assert.equal(colourOf("url", "#ff5f5f"), null);
    const fortyNine = "rgb(255, 95, 95)" + " ".repeat(33);
    assert.equal(fortyNine.length, 49);
    assert.equal(colourOf("text", fortyNine), null);
    assert.ok(colourOf("text", fortyNine.slice(0, 48)));
  });

  test("short numbers, the style value and see-through notations", () => {
    assert.deepEqual([short(0.37254), short(1), short(0.5), short(0.125, 2), short(0)], ["0.373", "1.0", "0.5", "0.13", "0.0"]);
    const glass = parseColour("rgba(255, 95, 95, 0.4)")!;
    assert.equal(cssOf(glass), "rgba(255, 95, 95, 0.4)");
    const names = Object.fromEntries(formatsOf(glass).map((n) => [n.name, n.value]));
    assert.equal(names.HEX, "#FF5F5F66");
    assert.equal(names.HSL, "hsla(0, 100%, 69%, 0.4)");
    assert.equal(names.SwiftUI, "Color(red: 1.0, green: 0.373, blue: 0.373, opacity: 0.4)");
    assert.equal(names.Android, "0x66FF5F5F");
    assert.equal(names.Tailwind, "bg-[#ff5f5f66]");
    assert.equal(formatsOf(parseColour("#000")!)[4].value, "cmyk(0%, 0%, 0%, 100%)");
    assert.equal(formatsOf(parseColour("#3366CC")!)[2].value, "hsl(220, 60%, 50%)");
  });

  test("the ink that reads on a colour over the drawer's floor", () => {
    const cases: [string, boolean, string][] = [
      ["#ffffff", true, "#000"],
      ["#000000", false, "#fff"],
      ["#ff5f5f", false, "#000"],
      ["#1a237e", false, "#fff"],
      ["rgba(255, 255, 255, 0.1)", true, "#fff"], // little of the white shows over the dark floor
      ["rgba(0, 0, 0, 0.1)", false, "#000"],
    ];
    for (const [text, dark, ink] of cases) assert.equal(inkOn(parseColour(text)!, dark), ink, `${text} dark=${dark}`);
  });
});

describe("the JSON view", () => {
  test("an object is written with sorted keys, two-space indents and its arrays opened on the key's line", () => {
    assert.equal(
      prettyJSON('{"b": [1, 2.50, {"z": null, "y": true}], "a": "x", "c": {}, "d": []}'),
      [
        "{",
        '  "a" : "x",',
        '  "b" : [',
        "    1,",
        "    2.5,",
        "    {",
        '      "y" : true,',
        '      "z" : null',
        "    }",
        "  ],",
        '  "c" : {},',
        '  "d" : []',
        "}",
      ].join("\n"),
    );
    // Code-unit order: capitals before small letters.
    assert.equal(prettyJSON('{"b":1,"B":2,"a":3}'), '{\n  "B" : 2,\n  "a" : 3,\n  "b" : 1\n}');
  });

  test("a preview cut short, or a bare value, is laid out token by token", () => {
    assert.equal(prettyJSON('{"name": "Ada", "tags": ["x", "y"], "note": "cut off he'), [
      "{",
      '  "name" : "Ada",',
      '  "tags" : [',
      '    "x",',
      '    "y"',
      "  ],",
      '  "note" : "cut off he',
    ].join("\n"));
    assert.equal(prettyJSON("42"), "42");
    assert.equal(prettyJSON('"just a string"'), '"just a string"');
    // Closing more than was opened never indents below nothing.
    assert.equal(prettyJSON("]]} 1"), "\n]\n]\n}1");
  });

  test("tokens are coloured as keys, strings, numbers and literals; the rest stays bare", () => {
    const tokens = jsonTokens('{"id": -12.5e3, "ok" :true, "name": "a \\"b\\"", "x": nullish, "open": "cut');
    assert.deepEqual(tokens.filter((t) => t.cls !== null), [
      { cls: "tk-key", text: '"id"' },
      { cls: "tk-num", text: "-12.5e3" },
      { cls: "tk-key", text: '"ok"' },
      { cls: "tk-kw", text: "true" },
      { cls: "tk-key", text: '"name"' },
      { cls: "tk-str", text: '"a \\"b\\""' },
      { cls: "tk-key", text: '"x"' },
      { cls: "tk-key", text: '"open"' },
      { cls: "tk-str", text: '"cut' },
    ]);
    // Nothing is lost: the tokens put together are the text.
    assert.equal(tokens.map((t) => t.text).join(""), '{"id": -12.5e3, "ok" :true, "name": "a \\"b\\"", "x": nullish, "open": "cut');
    assert.ok(tokens.some((t) => t.cls === null && t.text === "nullish"));
  });
});

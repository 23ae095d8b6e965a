// SPDX-License-Identifier: MIT
// The emoji catalogue: the generated tables hold what the catalogue's
// contract says, versions the font lacks and flags it cannot draw are left
// out with their variants, probes stay few, and searches find by name with
// the recents first.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { EMOJI_BASE, EMOJI_FLAGS } from "../src/drawer/emoji/emoji-data.ts";
import { buildCatalog, searchIn, type Emoji } from "../src/drawer/emoji/emoji.ts";

const base = EMOJI_BASE.split("\n").map((line) => line.split("\t"));
const kFlagOrder =
  "QO AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CP CQ CR CU CV CW CX CY CZ DE DG DJ DK DM DO DZ EA EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU IC ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TA TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS XK YE YT ZA ZM ZW AC AD AE AF AG AI AL AM AO AQ EU EZ UN";
const kUsFlag = "\u{1F1FA}\u{1F1F8}";

describe("the generated emoji tables", () => {
  test("the base table: 1,418 emoji, 134 with skin tones, 199 with the presentation selector, per version as counted", () => {
    assert.equal(base.length, 1418);
    assert.equal(base.filter((f) => f[3] === "1").length, 134);
    assert.equal(base.filter((f) => f[0].endsWith("\uFE0F")).length, 199);
    const perVersion = new Map<string, number>();
    for (const f of base) perVersion.set(f[2], (perVersion.get(f[2]) ?? 0) + 1);
    assert.deepEqual(
      ["12.0", "13.0", "14.0", "15.0", "16.0", "17.0"].map((v) => perVersion.get(v)),
      [61, 55, 37, 20, 7, 7],
    );
    const versions = [...perVersion.keys()].map(Number);
    assert.equal(Math.min(...versions), 1.1);
    assert.equal(Math.max(...versions), 17);
    for (const f of base) {
      assert.match(f[1], /^[a-z]+( [a-z]+)*$/, f[1]);
      assert.match(f[2], /^\d+\.\d$/);
      assert.ok(f.length === 3 || (f.length === 4 && f[3] === "1"));
    }
    assert.ok(base.some((f) => f[1] === "smiling face with heart shaped eyes"));
  });

  test("the base table runs in its six stretches, each ascending, faces first", () => {
    const stretches = [
      [[0x1f600, 0x1f64f], [0x1f900, 0x1faff]],
      [[0x1f300, 0x1f5ff], [0x1f680, 0x1f6ff]],
      [[0x1f000, 0x1f2ff], [0x1f780, 0x1f7ff]],
      [[0x2600, 0x27bf], [0x2b00, 0x2bff]],
      [[0x2300, 0x23ff]],
      [[0x2000, 0x22ff], [0x2400, 0x25ff]],
    ];
    const stretchOf = (c: number) => stretches.findIndex((ranges) => ranges.some(([a, b]) => c >= a && c <= b));
    let last = [-1, -1];
    for (const f of base) {
      const c = f[0].codePointAt(0)!;
      const s = stretchOf(c);
      assert.ok(s >= 0, `U+${c.toString(16)} is outside the stretches`);
      assert.ok(s > last[0] || (s === last[0] && c > last[1]), `U+${c.toString(16)} is out of order`);
      last = [s, c];
    }
    assert.equal(base[0][0], "😀");
  });

  test("the flag table: 261 regions in the catalogue's order, each named", () => {
    const flags = EMOJI_FLAGS.split("\n").map((line) => line.split("\t"));
    assert.equal(flags.map((f) => f[0]).join(" "), kFlagOrder);
    for (const [, name] of flags) assert.match(name, /^flag [a-zà-ÿ&.’()\- ]+$/u, name);
    assert.ok(flags.some(([code, name]) => code === "CI" && name === "flag côte d’ivoire"));
  });
});

describe("the catalogue", () => {
  test("everything drawn: base, flags and skin tones, 2,349 entries in that order", () => {
    const all = buildCatalog(() => true);
    assert.equal(all.length, 2349);
    assert.deepEqual(all[1418], { char: "\u{1F1F6}\u{1F1F4}", name: "flag outlying oceania" });
    assert.deepEqual(all[1418 + 261], { char: "\u{1F645}\u{1F3FB}", name: "face with no good gesture light skin tone" });
    assert.ok(all.some((e) => e.char === kUsFlag && e.name === "flag united states"));
  });

  test("a version the font lacks goes with its variants; no flag glyphs, no flags; probes stay few", () => {
    const v17 = new Set(base.filter((f) => f[2] === "17.0").map((f) => f[0]));
    const probed: string[] = [];
    const all = buildCatalog((glyph) => {
      probed.push(glyph);
      return glyph !== kUsFlag && !v17.has(glyph);
    });
    assert.equal(all.length, 2349 - 261 - 7 - 5 * base.filter((f) => f[2] === "17.0" && f[3] === "1").length);
    const v17First = new Set([...v17].map((c) => String.fromCodePoint(c.codePointAt(0)!)));
    assert.ok(!all.some((e) => v17First.has(String.fromCodePoint(e.char.codePointAt(0)!))));
    assert.ok(!all.some((e) => /^\p{RI}\p{RI}$/u.test(e.char)));
    // One probe for each drawn version, two for the missing one, one for the flags.
    assert.equal(probed.length, 5 + 2 + 1);
  });
});

describe("searching emoji", () => {
  const all = buildCatalog(() => true);
  const names = (list: Emoji[]) => list.map((e) => e.name);

  test("by name, whatever the case and the spaces around", () => {
    const hearts = searchIn(all, "heart", []);
    assert.ok(hearts.length > 20 && hearts.every((e) => e.name.includes("heart")));
    assert.deepEqual(searchIn(all, "  HEART ", []), hearts);
    assert.ok(names(searchIn(all, "medium skin", [])).includes("thumbs up sign medium skin tone"));
    assert.deepEqual(searchIn(all, "no such emoji name", []), []);
  });

  test("an empty search lists the recents first, then the rest without them", () => {
    assert.deepEqual(searchIn(all, "", []), all);
    const shown = searchIn(all, " ", ["🔥", "not an emoji", "😀"]);
    assert.deepEqual(shown.slice(0, 2).map((e) => e.char), ["🔥", "😀"]);
    assert.equal(shown.length, all.length);
    assert.equal(shown.filter((e) => e.char === "😀").length, 1);
  });
});

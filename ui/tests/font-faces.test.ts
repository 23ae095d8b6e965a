// SPDX-License-Identifier: MIT
// The pages draw Inter from one face per weight (cut from the variable font by
// build.mjs). A weight the style sheet asks for with no face of its own is
// drawn from the nearest face, a look nobody chose, and no page test notices;
// a face the build did not make leaves the pages in the fallback font.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

interface Faces {
  faces: Map<number, string>;
  asked: Set<number>;
}

/** What `bolder` gives for a weight (the CSS table), as <b>, <strong> and headings' bold inside a label do. */
function bolder(weight: number): number {
  return weight < 350 ? 400 : weight < 550 ? 700 : 900;
}

function readPage(text: string, markup: boolean): Faces {
  const faces = new Map<number, string>();
  const rules = text.replace(/@font-face\s*\{([^}]*)\}/g, (_, body: string) => {
    const weight = /font-weight:\s*(\d+)\s*;/.exec(body);
    const file = /url\('([^']+)'\)/.exec(body);
    assert.ok(weight && file, `a face names one weight and one file: ${body.trim()}`);
    faces.set(Number(weight[1]), file[1]);
    return "";
  });
  // Pages with markup of their own draw <b>, <strong> and headings bolder than their text.
  const asked = new Set<number>(markup ? [700] : []);
  for (const m of rules.matchAll(/(?:font-weight|--w-[a-z]+):\s*(\d+|bold)\b/g)) {
    asked.add(m[1] === "bold" ? 700 : Number(m[1]));
  }
  if (markup) for (const weight of [...asked]) asked.add(bolder(weight));
  return { faces, asked };
}

test("every weight the pages ask for has a face the build made", () => {
  for (const [page, markup] of [["styles.css", true], ["hud.html", false]] as const) {
    const { faces, asked } = readPage(readFileSync(join(uiDir, page), "utf8"), markup);
    assert.ok(faces.size > 0, `${page} has no Inter face`);
    const missing = [...asked].filter((weight) => !faces.has(weight)).sort();
    assert.deepEqual(missing, [], `${page} asks for weights with no face: ${missing.join(", ")}`);
    for (const [weight, file] of faces) {
      const head = readFileSync(join(uiDir, file)).subarray(0, 4).toString("latin1");
      assert.equal(head, "wOF2", `the ${weight} face (${file}) is not a WOFF2 the build made`);
    }
  }
});

// SPDX-License-Identifier: MIT
// Painting the note graph, read back through a recording pen: dashes cut as
// solid pieces from each line's start (in view only), one stroke per look,
// dots in their looks and dimmed, labels under them, and what lies far out
// of view left unpainted; and which dot a point of the canvas lands on.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { dotAt, type View } from "../src/notes/graph-layout.ts";
import { clipLine, paintFrame, type DotLook, type Frame, type LineLook, type Pen } from "../src/notes/graph-paint.ts";

type Call = { op: string; args: number[]; text?: string; alpha: number; fill: string; stroke: string; width: number; font: string };

/** A pen that keeps every call with the state it was made in. */
class Recorder implements Pen {
  calls: Call[] = [];
  strokeStyle = "";
  fillStyle = "";
  lineWidth = 1;
  lineCap: CanvasLineCap = "butt";
  globalAlpha = 1;
  font = "";
  textAlign: CanvasTextAlign = "start";
  private note(op: string, args: number[], text?: string): void {
    this.calls.push({ op, args, text, alpha: this.globalAlpha, fill: String(this.fillStyle), stroke: String(this.strokeStyle), width: this.lineWidth, font: this.font });
  }
  setTransform(...args: unknown[]): void {
    this.note("setTransform", args as number[]);
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.note("clearRect", [x, y, w, h]);
  }
  beginPath(): void {
    this.note("beginPath", []);
  }
  moveTo(x: number, y: number): void {
    this.note("moveTo", [x, y]);
  }
  lineTo(x: number, y: number): void {
    this.note("lineTo", [x, y]);
  }
  arc(x: number, y: number, r: number, a0: number, a1: number): void {
    this.note("arc", [x, y, r, a0, a1]);
  }
  fill(): void {
    this.note("fill", []);
  }
  stroke(): void {
    this.note("stroke", []);
  }
  fillText(text: string, x: number, y: number): void {
    this.note("fillText", [x, y], text);
  }
  pieces(): number[][] {
    return piecesOf(this.calls);
  }
}

/** The pieces of path as [x1, y1, x2, y2], each a moveTo and its lineTo. */
function piecesOf(calls: Call[]): number[][] {
  const out: number[][] = [];
  calls.forEach((c, n) => {
    if (c.op === "moveTo") out.push([...c.args, ...calls[n + 1].args]);
  });
  return out;
}

const kSolid: LineLook = { color: "red", width: 1.5, dash: [], opacity: 0.5 };
const kDashed: LineLook = { color: "blue", width: 1.2, dash: [4, 3], opacity: 1 };
const kNote: DotLook = { fill: "green", stroke: "white", strokeWidth: 2, text: "black", font: "11px sans" };
const kSnippet: DotLook = { fill: "grey", stroke: "white", strokeWidth: 2, text: "black", font: "11px sans" };

function frameOf(points: [number, number][], extra: Partial<Frame> = {}): Frame {
  return {
    width: 100,
    height: 100,
    ratio: 1,
    view: { x: 0, y: 0, k: 1 },
    pos: Float64Array.from(points.flat()),
    lines: [],
    dots: [],
    dimOpacity: 0.2,
    ...extra,
  };
}

function round(values: number[][]): number[][] {
  return values.map((v) => v.map((n) => Math.round(n * 1000) / 1000));
}

describe("note graph painting: lines", () => {
  const cases: { name: string; from: [number, number]; to: [number, number]; dash: number[]; pieces: number[][] }[] = [
    { name: "4 on 3 off from the start", from: [10, 50], to: [30, 50], dash: [4, 3], pieces: [[10, 50, 14, 50], [17, 50, 21, 50], [24, 50, 28, 50]] },
    { name: "the last dash cut at the line's end", from: [10, 50], to: [26, 50], dash: [4, 3], pieces: [[10, 50, 14, 50], [17, 50, 21, 50], [24, 50, 26, 50]] },
    { name: "dotted 1 on 3 off, upwards", from: [50, 20], to: [50, 11], dash: [1, 3], pieces: [[50, 20, 50, 19], [50, 16, 50, 15], [50, 12, 50, 11]] },
    { name: "an odd list runs twice", from: [0, 50], to: [9, 50], dash: [2], pieces: [[0, 50, 2, 50], [4, 50, 6, 50], [8, 50, 9, 50]] },
    // Starting 10 left of the canvas: the dashes keep their places from the line's start; those wholly out of view go.
    { name: "clipped on the left, in phase", from: [-10, 50], to: [10, 50], dash: [4, 3], pieces: [[-3, 50, 1, 50], [4, 50, 8, 50]] },
    { name: "solid: the whole line", from: [-10, 50], to: [10, 50], dash: [], pieces: [[-10, 50, 10, 50]] },
    { name: "wholly above the canvas: nothing", from: [10, -20], to: [90, -5], dash: [], pieces: [] },
    { name: "a long dashed line crossing the canvas: only the dashes near it", from: [-10_000, 50], to: [10_000, 50], dash: [4, 3], pieces: [] },
  ];
  for (const c of cases) {
    test(`dashes: ${c.name}`, () => {
      const pen = new Recorder();
      paintFrame(pen, frameOf([c.from, c.to], { lines: [{ look: { ...kDashed, dash: c.dash }, ends: [0, 1] }] }));
      const pieces = round(pen.pieces());
      if (c.from[0] === -10_000) {
        // 20,000 long, but only what meets the 100-wide canvas is cut: each dash starts a whole number of periods from the start.
        assert.ok(pieces.length >= 14 && pieces.length <= 16, `${pieces.length} pieces`);
        for (const [x1, , x2] of pieces) {
          assert.equal((x1 + 10_000) % 7, 0, `dash at ${x1}`);
          assert.equal(x2 - x1, 4);
          assert.ok(x2 >= -1.2 && x1 <= 101.2, `dash ${x1}–${x2} near the canvas`);
        }
      } else {
        assert.deepEqual(pieces, c.pieces);
      }
    });
  }

  test("each look's lines go in one path, stroked once in that look, at the view's pan and zoom", () => {
    const pen = new Recorder();
    const view: View = { x: 10, y: 20, k: 2 };
    paintFrame(
      pen,
      frameOf(
        [
          [0, 0],
          [10, 0],
          [0, 10],
        ],
        { view, lines: [{ look: kSolid, ends: [0, 1, 0, 2] }, { look: kDashed, ends: [1, 2] }] },
      ),
    );
    const strokes = pen.calls.filter((c) => c.op === "stroke");
    assert.deepEqual(
      strokes.map((c) => [c.stroke, c.width, c.alpha]),
      [
        ["red", 1.5, 0.5],
        ["blue", 1.2, 1],
      ],
    );
    const firstStroke = pen.calls.findIndex((c) => c.op === "stroke");
    const solid = round(piecesOf(pen.calls.slice(0, firstStroke)));
    assert.deepEqual(solid, [
      [10, 20, 30, 20],
      [10, 20, 10, 40],
    ]);
  });

  test("clipLine answers the part inside the box as distances along the line", () => {
    assert.deepEqual(clipLine(-10, 0, 10, 0, 0, 100, 100), [10, 20]);
    assert.deepEqual(clipLine(50, 50, 60, 50, 0, 100, 100), [0, 10]);
    assert.equal(clipLine(-10, -10, -1, 50, 0, 100, 100), null);
    assert.equal(clipLine(0, 150, 100, 150, 0, 100, 100), null);
  });
});

describe("note graph painting: dots", () => {
  test("dots in their looks and order, dimmed ones faint, labels after every dot and 18 below, all scaled by the zoom", () => {
    const pen = new Recorder();
    paintFrame(
      pen,
      frameOf(
        [
          [0, 0],
          [20, 0],
          [40, 0],
        ],
        {
          ratio: 2,
          view: { x: 5, y: 6, k: 0.5 },
          dots: [
            { i: 0, look: kNote, dim: false, label: "One" },
            { i: 2, look: kSnippet, dim: true, label: "Three" },
          ],
        },
      ),
    );
    const arcs = pen.calls.filter((c) => c.op === "arc");
    assert.deepEqual(
      arcs.map((c) => [c.args[0], c.args[1], c.args[2], c.fill, c.alpha]),
      [
        [0, 0, 6, "green", 1],
        [40, 0, 6, "grey", 0.2],
      ],
    );
    const texts = pen.calls.filter((c) => c.op === "fillText");
    assert.deepEqual(
      texts.map((c) => [c.text, c.args[0], c.args[1], c.fill, c.alpha, c.font]),
      [
        ["One", 0, 18, "black", 1, "11px sans"],
        ["Three", 40, 18, "black", 0.2, "11px sans"],
      ],
    );
    // Every dot is filled and outlined before the first label.
    const lastDot = pen.calls.map((c) => c.op).lastIndexOf("stroke");
    assert.ok(lastDot < pen.calls.findIndex((c) => c.op === "fillText"));
    // The dots' transform: device pixels × zoom, then the pan.
    const transforms = pen.calls.filter((c) => c.op === "setTransform");
    assert.deepEqual(transforms.at(-1)!.args, [1, 0, 0, 1, 10, 12]);
    assert.equal(pen.globalAlpha, 1);
  });

  test("a dot far out of view is not painted; one whose label could reach in still is", () => {
    const pen = new Recorder();
    paintFrame(
      pen,
      frameOf(
        [
          [50, 50],
          [-150, 50],
          [5000, 50],
          [50, -3000],
        ],
        { dots: [0, 1, 2, 3].map((i) => ({ i, look: kNote, dim: false, label: `N${i}` })) },
      ),
    );
    assert.deepEqual(
      pen.calls.filter((c) => c.op === "fillText").map((c) => c.text),
      ["N0", "N1"],
    );
  });
});

describe("note graph hit test", () => {
  // Dots 0 and 1 overlap, 2 is inactive, 3 stands alone.
  const pos = Float64Array.from([0, 0, 4, 0, 50, 50, 100, 0]);
  const active = Uint8Array.from([1, 1, 0, 1]);
  const cases: { name: string; view: View; at: [number, number]; top: number; want: number }[] = [
    { name: "a lone dot", view: { x: 0, y: 0, k: 1 }, at: [100, 0], top: -1, want: 3 },
    { name: "on the edge of its outline", view: { x: 0, y: 0, k: 1 }, at: [107, 0], top: -1, want: 3 },
    { name: "just past it", view: { x: 0, y: 0, k: 1 }, at: [107.5, 0], top: -1, want: -1 },
    { name: "two overlapping: the later, painted over", view: { x: 0, y: 0, k: 1 }, at: [2, 0], top: -1, want: 1 },
    { name: "two overlapping: the lit one, drawn over all", view: { x: 0, y: 0, k: 1 }, at: [2, 0], top: 0, want: 0 },
    { name: "a lit dot elsewhere does not win", view: { x: 0, y: 0, k: 1 }, at: [2, 0], top: 3, want: 1 },
    { name: "an inactive dot is not there", view: { x: 0, y: 0, k: 1 }, at: [50, 50], top: -1, want: -1 },
    { name: "zoomed and panned", view: { x: 10, y: 20, k: 2 }, at: [10 + 200 + 13, 20], top: -1, want: 3 },
  ];
  for (const c of cases) {
    test(`dotAt: ${c.name}`, () => {
      assert.equal(dotAt(pos, active, c.view, c.at[0], c.at[1], c.top), c.want);
    });
  }
});

// SPDX-License-Identifier: MIT
// Painting the note graph: lines drawn into a raster with their ends cut
// square, dashes measured from each line's start and only what meets the
// raster walked, runs mixed in their colour; dots in their looks and dimmed
// and labels under them, read back through a recording pen, what lies far
// out of view left unpainted; bands of rows drawn apart and joined as one
// raster; and which dot a point of the canvas lands on.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { dotAt, type View } from "../src/notes/graph/graph-layout.ts";
import { bandRows } from "../src/notes/graph/graph-bands.ts";
import { clipLine, drawLine, mixRun, newShade, paintFrame, paintLines, type DotLook, type Frame, type LineFrame, type Pen, type Shade } from "../src/notes/graph/graph-paint.ts";
import { paintBand, type BandState } from "../src/notes/graph/graphworker.ts";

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
  putImageData(..._args: unknown[]): void {
    this.note("putImageData", []);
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
}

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
    ground: 0,
    ...extra,
  };
}

/** The shade's values on one row (or, with `column`, down one column), rounded. */
function row(shade: Shade, y: number): number[] {
  return [...shade.left.subarray(y * shade.width, (y + 1) * shade.width)].map((n) => Math.round(n * 1000) / 1000);
}
function column(shade: Shade, x: number): number[] {
  const out: number[] = [];
  for (let y = 0; y < shade.height; y++) out.push(Math.round(shade.left[y * shade.width + x] * 1000) / 1000);
  return out;
}

describe("note graph painting: lines", () => {
  // On a 10-wide shade, a line of width 1 along the middle of row 5 at full strength.
  const cases: { name: string; from: [number, number]; to: [number, number]; dash: number[]; row5: number[] }[] = [
    { name: "solid, ends cut square", from: [2, 5.5], to: [8, 5.5], dash: [], row5: [1, 1, 0, 0, 0, 0, 0, 0, 1, 1] },
    { name: "half a pixel at each end", from: [1.5, 5.5], to: [3.5, 5.5], dash: [], row5: [1, 0.5, 0, 0.5, 1, 1, 1, 1, 1, 1] },
    { name: "dashed 2 on 1 off from the start", from: [0, 5.5], to: [10, 5.5], dash: [2, 1], row5: [0, 0, 1, 0, 0, 1, 0, 0, 1, 0] },
    // Drawn the other way, the dashes are measured from its start on the right.
    { name: "dashed, from right to left", from: [10, 5.5], to: [0, 5.5], dash: [2, 1], row5: [0, 1, 0, 0, 1, 0, 0, 1, 0, 0] },
    { name: "an odd list runs twice", from: [0, 5.5], to: [10, 5.5], dash: [1], row5: [0, 1, 0, 1, 0, 1, 0, 1, 0, 1] },
    { name: "dotted 1 on 3 off", from: [0, 5.5], to: [10, 5.5], dash: [1, 3], row5: [0, 1, 1, 1, 0, 1, 1, 1, 0, 1] },
    // 10,000 pixels to the left: the dashes keep their places from that start, and only the columns on the shade are walked.
    {
      name: "a long line, clipped, in phase",
      from: [-10_000, 5.5],
      to: [10_000, 5.5],
      dash: [4, 3],
      row5: Array.from({ length: 10 }, (_, c) => ((c + 0.5 + 10_000) % 7 < 4 ? 0 : 1)),
    },
  ];
  for (const c of cases) {
    test(`drawLine: ${c.name}`, () => {
      const shade = newShade(10, 10);
      drawLine(shade, ...c.from, ...c.to, 1, 1, c.dash);
      assert.deepEqual(row(shade, 5), c.row5);
      assert.deepEqual(row(shade, 4), Array(10).fill(1));
      assert.deepEqual(row(shade, 6), Array(10).fill(1));
    });
  }

  test("drawLine: a steep line covers a column; a slanted one covers its area; overlaps multiply", () => {
    const steep = newShade(10, 10);
    drawLine(steep, 3.5, 1, 3.5, 6, 1, 1, []);
    assert.deepEqual(column(steep, 3), [1, 0, 0, 0, 0, 0, 1, 1, 1, 1]);
    assert.deepEqual(column(steep, 2), Array(10).fill(1));

    const slanted = newShade(20, 20);
    drawLine(slanted, 2, 2, 12, 12, 1, 1, []);
    const ink = slanted.left.reduce((sum, n) => sum + (1 - n), 0);
    assert.ok(Math.abs(ink - 10 * Math.SQRT2) < 0.05, `ink ${ink}`);

    // Two half-strength lines over one another leave a quarter; a line off the shade touches nothing.
    const twice = newShade(10, 10);
    drawLine(twice, 0, 5.5, 10, 5.5, 1, 0.5, []);
    drawLine(twice, 10, 5.5, 0, 5.5, 1, 0.5, []);
    drawLine(twice, 0, -20, 10, -30, 1, 1, []);
    assert.deepEqual(row(twice, 5), Array(10).fill(0.25));
    assert.equal(twice.left.filter((n) => n !== 1).length, 10);
  });

  test("mixRun takes each pixel towards the run's colour by what the lines left, then clears the shade", () => {
    const raster = { data: new Uint8ClampedArray(4 * 4 * 4).fill(200), width: 4, height: 4 };
    const shade = newShade(4, 4);
    drawLine(shade, 0, 1.5, 4, 1.5, 1, 0.5, []);
    mixRun(raster, shade, [0, 100, 250]);
    const pixel = (x: number, y: number) => [...raster.data.subarray((y * 4 + x) * 4, (y * 4 + x) * 4 + 4)];
    assert.deepEqual(pixel(2, 1), [100, 150, 225, 200]);
    assert.deepEqual(pixel(2, 2), [200, 200, 200, 200]);
    assert.ok(shade.left.every((n) => n === 1));
    // Nothing drawn since: a second mix changes nothing.
    mixRun(raster, shade, [0, 0, 0]);
    assert.deepEqual(pixel(2, 1), [100, 150, 225, 200]);
  });

  test("paintFrame: the lines at the view's pan and zoom in device pixels, over the ground, put before any dot", () => {
    const pen = new Recorder();
    const raster = { data: new Uint8ClampedArray(30 * 10 * 4), width: 30, height: 10 };
    const ground = new Uint32Array(Uint8ClampedArray.from([10, 20, 30, 255]).buffer)[0];
    paintFrame(
      pen,
      raster,
      newShade(30, 10),
      frameOf(
        [
          [0, 0],
          [5, 0],
        ],
        {
          width: 15,
          height: 5,
          ratio: 2,
          view: { x: 1, y: 1.75, k: 2 },
          ground,
          lines: [{ look: { rgb: [250, 0, 0], alpha: 1, width: 0.5, dash: [] }, ends: [0, 1] }],
          dots: [{ i: 0, look: kNote, dim: false, label: "A" }],
        },
      ),
    );
    // From (2, 3.5) to (22, 3.5) in device pixels, one pixel wide: row 3.
    const pixel = (x: number, y: number) => [...raster.data.subarray((y * 30 + x) * 4, (y * 30 + x) * 4 + 4)];
    assert.deepEqual(pixel(10, 3), [250, 0, 0, 255]);
    assert.deepEqual(pixel(21, 3), [250, 0, 0, 255]);
    for (const [x, y] of [
      [1, 3],
      [22, 3],
      [10, 2],
      [10, 4],
    ]) {
      assert.deepEqual(pixel(x, y), [10, 20, 30, 255], `pixel ${x}, ${y}`);
    }
    const ops = pen.calls.map((c) => c.op);
    assert.ok(ops.indexOf("putImageData") >= 0 && ops.indexOf("putImageData") < ops.indexOf("arc"));
  });

  test("clipLine answers the part inside the box as distances along the line", () => {
    assert.deepEqual(clipLine(-10, 0, 10, 0, 0, 100, 100), [10, 20]);
    assert.deepEqual(clipLine(50, 50, 60, 50, 0, 100, 100), [0, 10]);
    assert.equal(clipLine(-10, -10, -1, 50, 0, 100, 100), null);
    assert.equal(clipLine(0, 150, 100, 150, 0, 100, 100), null);
  });
});

/** What painting a frame whose lines do not matter called on the pen. */
function dotsPainted(frame: Frame): Recorder {
  const pen = new Recorder();
  paintFrame(pen, { data: new Uint8ClampedArray(4), width: 1, height: 1 }, newShade(1, 1), frame);
  return pen;
}

describe("note graph painting: dots", () => {
  test("dots in their looks and order, dimmed ones faint, labels after every dot and 18 below, all scaled by the zoom", () => {
    const pen = dotsPainted(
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
    const pen = dotsPainted(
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

describe("note graph painting: bands drawn apart", () => {
  // Lines of every kind crossing the bands' edges: shallow and steep, level and upright, dashed,
  // dotted and an odd dash list, wide ones, one running far off the raster and one wholly off it.
  const points: [number, number][] = [
    [3, 4],
    [57, 31],
    [20, 2],
    [24, 46],
    [-300, 17.3],
    [400, 17.3],
    [33.5, -10],
    [33.5, 70],
    [8, 44],
    [50, 6],
    [-90, -90],
    [-80, -60],
  ];
  const looks = [
    { rgb: [200, 10, 10] as [number, number, number], alpha: 0.55, width: 1.5, dash: [] },
    { rgb: [10, 10, 10] as [number, number, number], alpha: 0.22, width: 1.2, dash: [4, 3] },
    { rgb: [10, 90, 10] as [number, number, number], alpha: 0.3, width: 5, dash: [1, 3] },
    { rgb: [10, 10, 200] as [number, number, number], alpha: 0.8, width: 2, dash: [2] },
  ];
  const ground = new Uint32Array(Uint8ClampedArray.from([240, 235, 230, 255]).buffer)[0];
  function frame(shift: number): LineFrame {
    return {
      ratio: 1.5,
      view: { x: 2 + shift, y: 1.25 - shift, k: 1.1 },
      pos: Float64Array.from(points.flat()),
      ground,
      lines: [
        { look: looks[0], ends: [0, 1, 2, 3, 4, 5, 10, 11] },
        { look: looks[1], ends: [1, 0, 6, 7, 8, 9] },
        { look: looks[2], ends: [2, 9, 3, 0] },
        { look: looks[3], ends: [7, 6, 4, 1, 5, 8] },
      ],
    };
  }
  const width = 90;
  const height = 80;

  test("bands drawn apart and joined give the pixels of one raster, frame after frame as the bands move", () => {
    const states = [0, 1, 2, 3].map((): BandState => ({ left: null }));
    let pixels: (ArrayBuffer | undefined)[] = [];
    const cuts = [
      [0, 1, 23, 57, 80],
      [0, 40, 41, 79, 80],
      [0, 12, 30, 70, 80],
    ];
    cuts.forEach((cut, n) => {
      const f = frame(n * 3.7);
      const whole = { data: new Uint8ClampedArray(width * height * 4), width, height };
      paintLines(whole, newShade(width, height), f);
      const joined = new Uint8ClampedArray(width * height * 4);
      const next: ArrayBuffer[] = [];
      for (let b = 0; b < 4; b++) {
        const done = paintBand({ id: n, width, rasterHeight: height, top: cut[b], height: cut[b + 1] - cut[b], frame: f, pixels: pixels[b] }, states[b]);
        assert.equal(done.top, cut[b]);
        joined.set(new Uint8ClampedArray(done.pixels, 0, width * done.height * 4), cut[b] * width * 4);
        next.push(done.pixels);
      }
      pixels = next;
      // The lines were drawn at all, and every band matches the one raster to the byte.
      assert.ok(whole.data.some((v, i) => i % 4 === 0 && v !== 240));
      const differing = whole.data.findIndex((v, i) => joined[i] !== v);
      assert.equal(differing, -1, `frame ${n}: pixel ${differing >> 2} differs`);
      // What a band leaves of its shade is clear again for the next frame.
      for (const state of states) assert.ok(state.left!.every((v) => v === 1));
    });
  });

  test("bands cover every row once, and are cut where the lines are, not evenly", () => {
    const f = frame(0);
    for (const count of [1, 3, 4]) {
      const rows = bandRows(f, width, height, count);
      assert.equal(rows.length, count);
      let next = 0;
      for (const band of rows) {
        assert.equal(band.top, next);
        assert.ok(band.height >= 1);
        next += band.height;
      }
      assert.equal(next, height);
    }
    // Many lines in the top rows: the first band is short; no lines: even bands.
    const crowded: LineFrame = { ...f, lines: [{ look: looks[0], ends: Array.from({ length: 200 }, (_, i) => i % 2) }], pos: Float64Array.from([0, 2, 60, 9]) };
    const rows = bandRows(crowded, width, height, 3);
    assert.ok(rows[0].height < 20, `first band ${rows[0].height} rows`);
    assert.deepEqual(
      bandRows({ ...f, lines: [] }, width, height, 4).map((r) => r.height),
      [20, 20, 20, 20],
    );
    // More bands than rows: one a row.
    assert.deepEqual(bandRows(f, width, 2, 3), [
      { top: 0, height: 1 },
      { top: 1, height: 1 },
    ]);
  });
});

// SPDX-License-Identifier: MIT
// The backdrop's colour arithmetic and drawing, on a recording stand-in for
// the canvas: sizes, what each case draws, the pure-black scaling and the
// header veil.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { drawBackground, EFFECTS, hexRgb, mix, rgbHex, shifted, TINTS, type BackgroundInput } from "../src/kit/backgrounds.ts";

/** A 2D context that records what is painted: each fill with its style, and every gradient stop. */
class RecordingContext {
  fills: string[] = [];
  stops: string[][] = [];
  strokes = 0;
  fillStyle: unknown = "";
  strokeStyle: unknown = "";
  lineWidth = 1;
  setTransform() {}
  clearRect() {}
  save() {}
  restore() {}
  clip() {}
  beginPath() {}
  closePath() {}
  moveTo() {}
  lineTo() {}
  bezierCurveTo() {}
  arc() {}
  ellipse() {}
  translate() {}
  rotate() {}
  stroke() {
    this.strokes++;
  }
  fill() {
    this.fills.push(String(this.fillStyle));
  }
  fillRect() {
    this.fills.push(typeof this.fillStyle === "string" ? this.fillStyle : `gradient ${this.stops.indexOf((this.fillStyle as { stops: string[] }).stops)}`);
  }
  private gradient() {
    const stops: string[] = [];
    this.stops.push(stops);
    return { stops, addColorStop: (_offset: number, colour: string) => stops.push(colour) };
  }
  createLinearGradient() {
    return this.gradient();
  }
  createRadialGradient() {
    return this.gradient();
  }
}

function canvasOf(width: number, height: number) {
  const ctx = new RecordingContext();
  const asked = { contexts: 0 };
  const canvas = {
    width: 0,
    height: 0,
    getBoundingClientRect: () => ({ width, height }),
    getContext: () => {
      asked.contexts++;
      return ctx;
    },
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, ctx, asked };
}

const base: BackgroundInput = { effect: "gradient", color: "#9BA1A6", dark: true, pureBlack: false, themeTint: true, backdrop: "#000000" };

describe("colour arithmetic in channels of 0 to 1", () => {
  test("hex round trip, clamping, and mixing", () => {
    assert.deepEqual(hexRgb("#FF8000").map((v) => Math.round(v * 255)), [255, 128, 0]);
    assert.equal(rgbHex(hexRgb("#A78BFA")), "#a78bfa");
    assert.equal(rgbHex([1.4, -0.2, 0.5]), "#ff0080");
    assert.deepEqual(mix([0, 0.5, 1], [1, 0.5, 0], 0.25), [0.25, 0.5, 0.75]);
  });

  test("a greyish colour takes the fixed grey as its companion; a coloured one turns its hue", () => {
    assert.equal(rgbHex(shifted(hexRgb("#9BA1A6"), 0.12, 0.7, "#C2D6F0")), "#c2d6f0");
    // Pure red turned a third of the way round is pure green, its value kept.
    assert.equal(rgbHex(shifted(hexRgb("#FF0000"), 1 / 3, 0.7, "#000000")), "#00ff00");
  });

  test("the effect and tint tables", () => {
    assert.equal(EFFECTS.length, 16);
    assert.equal(EFFECTS[0].id, "plain");
    assert.deepEqual(TINTS.map((t) => t.id), ["theme", "violet", "emerald", "cyan", "amber", "rose", "slate"]);
  });
});

describe("drawBackground", () => {
  // Sizing the canvas is what clears it; a case that draws nothing takes no
  // context, so the web view allocates no bitmap for it.
  test("an empty box is sized, never below 1 x 1, and nothing is drawn", () => {
    const { canvas, ctx, asked } = canvasOf(0, 300);
    drawBackground(canvas, base);
    assert.deepEqual([canvas.width, canvas.height, ctx.fills.length, asked.contexts], [1, 300, 0, 0]);
  });

  test("plain and an unknown effect only size the canvas: no veil, no context", () => {
    for (const effect of ["plain", "tartan"]) {
      const { canvas, ctx, asked } = canvasOf(800, 300);
      drawBackground(canvas, { ...base, effect });
      assert.deepEqual([canvas.width, canvas.height, ctx.fills.length, asked.contexts], [800, 300, 0, 0], effect);
    }
  });

  test("the header veil is drawn in the dark appearance only", () => {
    const dark = canvasOf(800, 300);
    drawBackground(dark.canvas, base);
    assert.equal(dark.ctx.fills.length, 2);
    assert.deepEqual(dark.ctx.stops[1], ["rgba(0, 0, 0, 0.68)", "rgba(0, 0, 0, 0.68)", "rgba(0, 0, 0, 0)"]);
    const light = canvasOf(800, 300);
    drawBackground(light.canvas, { ...base, dark: false });
    assert.equal(light.ctx.fills.length, 1);
  });

  test("on pure black the dark opacities are scaled up to the effect's ceiling; light ones never", () => {
    const black = canvasOf(800, 300);
    drawBackground(black.canvas, { ...base, pureBlack: true });
    // 0.14 x 1.55; the colour is the accent mixed 40 % toward #F5F5F5.
    assert.equal(black.ctx.stops[0][0], "rgba(191, 195, 198, 0.217)");
    const light = canvasOf(800, 300);
    drawBackground(light.canvas, { ...base, dark: false, pureBlack: true });
    assert.equal(light.ctx.stops[0][0], "rgba(155, 161, 166, 0.1)");
    // Dots near the centre: 0.4 doubled is 0.8, held at 0.48.
    const dots = canvasOf(440, 440);
    drawBackground(dots.canvas, { ...base, effect: "dots", pureBlack: true });
    const opacities = dots.ctx.fills.filter((f) => f.startsWith("rgba")).map((f) => Number(/, ([\d.]+)\)$/.exec(f)![1]));
    assert.equal(Math.max(...opacities), 0.48);
  });

  test("every listed effect draws something", () => {
    for (const { id } of EFFECTS.filter((e) => e.id !== "plain")) {
      const { canvas, ctx } = canvasOf(900, 320);
      drawBackground(canvas, { ...base, effect: id, dark: false });
      assert.ok(ctx.fills.length + ctx.strokes > 0, id);
    }
  });
});

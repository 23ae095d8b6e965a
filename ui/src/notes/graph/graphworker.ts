// SPDX-License-Identifier: MIT
// Draws one band of rows of the note graph's lines in a worker of its own,
// so that the page takes keys and the pointer while the lines are drawn and
// several bands are drawn at once. The pixels go back as a transferred
// buffer, which the page hands back with the next job to be drawn into again.
import { newShadeOver, paintLines, type LineFrame, type Shade } from "./graph-paint";

export interface BandJob {
  id: number;
  /** The whole raster in device pixels, and the band's rows of it. */
  width: number;
  rasterHeight: number;
  top: number;
  height: number;
  frame: LineFrame;
  /** The band's last pixels, handed back to be drawn into again. */
  pixels?: ArrayBuffer;
}

export interface BandDone {
  id: number;
  top: number;
  height: number;
  /** RGBA, `height` rows of the raster's width, from the buffer's start (it may be longer). */
  pixels: ArrayBuffer;
}

/** What a worker keeps between jobs: the shade's values, all 1 between jobs, made larger when a band needs more. */
export interface BandState {
  left: Float32Array | null;
}

/**
 * Draws a job's band of lines, into the buffer it brought when that is large
 * enough (bands move from frame to frame as the lines do, so buffers are
 * kept at their largest and used from their start).
 */
export function paintBand(job: BandJob, state: BandState): BandDone {
  const { width, height, top, rasterHeight } = job;
  const pixels = width * height;
  // Room for a quarter more, as bands grow and shrink a little from frame to frame.
  const room = Math.ceil(pixels * 1.25);
  const buffer = job.pixels && job.pixels.byteLength >= pixels * 4 ? job.pixels : new ArrayBuffer(room * 4);
  const data = new Uint8ClampedArray(buffer, 0, pixels * 4);
  if (!state.left || state.left.length < pixels) state.left = new Float32Array(room).fill(1);
  const shade: Shade = { ...newShadeOver(state.left, width, height), top, rasterHeight };
  paintLines({ data, width, height }, shade, job.frame);
  return { id: job.id, top, height, pixels: buffer };
}

// In a worker, draw each job; imported elsewhere (tests), do nothing.
const scope = globalThis as unknown as { postMessage?: (done: BandDone, transfer: Transferable[]) => void; document?: unknown; addEventListener?: unknown };
if (typeof scope.document === "undefined" && typeof scope.postMessage === "function" && typeof scope.addEventListener === "function") {
  const state: BandState = { left: null };
  globalThis.addEventListener("message", (event: Event) => {
    const done = paintBand((event as MessageEvent<BandJob>).data, state);
    scope.postMessage?.(done, [done.pixels]);
  });
}

// SPDX-License-Identifier: MIT
// The note graph's lines drawn by workers, each a band of the raster's rows
// from the same positions, joined when every band is back. The page stays
// free for keys and the pointer meanwhile. When a worker cannot be made, fails
// or does not answer, the painter says so and the page draws on its own.
import type { LineFrame } from "./graph-paint";
import type { BandDone, BandJob } from "./graphworker";

/** A band's pixels, `height` rows from row `top`, RGBA. */
export interface Band {
  top: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

/** How long a frame's bands may take before the workers count as lost. */
const kBandDeadlineMs = 10_000;

/**
 * The rows of each of `count` bands of a raster `width`×`height` device
 * pixels, cut so that each holds about as much of the frame's drawing: a
 * line costs a column of its major axis walked for each pixel along it,
 * spread over the rows it crosses, and each row the filling and mixing of its
 * pixels. The lines crowd the middle, so even bands would leave most of the
 * work to the middle ones.
 */
export function bandRows(frame: LineFrame, width: number, height: number, count: number): { top: number; height: number }[] {
  const n = Math.max(1, Math.min(count, height));
  // work[r] − work[r − 1]: what each line adds from its first row and takes away past its last.
  const change = new Float64Array(height + 1);
  const { ratio, pos } = frame;
  const { x: vx, y: vy, k } = frame.view;
  const scale = ratio * k;
  for (const { look, ends } of frame.lines) {
    // A dash pattern walks only the columns of its dashes (an odd list runs twice).
    const pattern = look.dash.length % 2 === 1 ? [...look.dash, ...look.dash] : look.dash;
    let on = 0;
    let cycle = 0;
    pattern.forEach((n, i) => {
      cycle += n;
      if (i % 2 === 0) on += n;
    });
    const share = cycle > 0 ? on / cycle : 1;
    for (let s = 0; s < ends.length; s += 2) {
      const xa = pos[2 * ends[s]] * scale + vx * ratio;
      const ya = pos[2 * ends[s] + 1] * scale + vy * ratio;
      const xb = pos[2 * ends[s + 1]] * scale + vx * ratio;
      const yb = pos[2 * ends[s + 1] + 1] * scale + vy * ratio;
      const top = Math.max(0, Math.floor(Math.min(ya, yb)));
      const bottom = Math.min(height, Math.ceil(Math.max(ya, yb)) + 1);
      if (top >= bottom) continue;
      // Columns walked per row crossed, the part off the raster's sides left out.
      const rows = Math.max(1, Math.abs(yb - ya));
      const across = Math.min(Math.abs(xb - xa), width);
      const perRow = (share * Math.max(across, rows)) / rows;
      change[top] += perRow;
      change[bottom] -= perRow;
    }
  }
  const perPixel = 1 / 16;
  const work = new Float64Array(height);
  let running = 0;
  let total = 0;
  for (let r = 0; r < height; r++) {
    running += change[r];
    work[r] = running + width * perPixel;
    total += work[r];
  }
  const bands: { top: number; height: number }[] = [];
  let top = 0;
  let sum = 0;
  for (let r = 0; r < height && bands.length < n - 1; r++) {
    sum += work[r];
    // Cut after this row once the band holds its share of what is left, leaving a row for each band to come.
    if (sum >= total * ((bands.length + 1) / n) && height - (r + 1) >= n - 1 - bands.length) {
      bands.push({ top, height: r + 1 - top });
      top = r + 1;
    }
  }
  bands.push({ top, height: height - top });
  return bands;
}

export class BandPainter {
  private readonly workers: Worker[] = [];
  /** Each worker's last buffer, handed back with its next job. */
  private readonly spare: (ArrayBuffer | undefined)[] = [];
  private job = 0;
  private failed = false;

  /** Makes `count` workers from the script at `url`; throws when they cannot be made. */
  constructor(url: URL, count: number) {
    try {
      for (let i = 0; i < count; i++) this.workers.push(new Worker(url, { type: "module" }));
    } catch (e) {
      this.close();
      throw e;
    }
  }

  get count(): number {
    return this.workers.length;
  }

  /**
   * Draws the frame's lines on a raster `width`×`height` device pixels, a
   * band a worker; `done` gets the bands, or null when the workers failed
   * (they are then closed). One frame at a time: the next is asked for once
   * `done` has been called, and the bands' pixels are only read inside it (their
   * buffers go back to the workers with the next frame).
   */
  paint(frame: LineFrame, width: number, height: number, done: (bands: Band[] | null) => void): void {
    if (this.failed || this.workers.length === 0) {
      done(null);
      return;
    }
    const id = ++this.job;
    const rows = bandRows(frame, width, height, this.workers.length);
    const bands: Band[] = [];
    const workers = [...this.workers];
    let finished = false;
    const settle = (result: Band[] | null) => {
      if (finished) return;
      finished = true;
      clearTimeout(deadline);
      for (const w of workers) {
        w.removeEventListener("message", onDone);
        w.removeEventListener("error", onFail);
        w.removeEventListener("messageerror", onFail);
      }
      if (result === null) {
        this.failed = true;
        this.close();
      }
      done(result);
    };
    const onDone = (event: MessageEvent<BandDone>) => {
      const reply = event.data;
      if (reply.id !== id) return;
      const at = rows.findIndex((r) => r.top === reply.top);
      if (at >= 0) this.spare[at] = reply.pixels;
      bands.push({ top: reply.top, height: reply.height, data: new Uint8ClampedArray(reply.pixels, 0, width * reply.height * 4) });
      if (bands.length === rows.length) settle(bands.sort((a, b) => a.top - b.top));
    };
    const onFail = () => settle(null);
    const deadline = setTimeout(onFail, kBandDeadlineMs);
    rows.forEach((band, i) => {
      // A worker that failed at once has ended the frame, and closed the others.
      if (finished) return;
      const worker = workers[i];
      worker.addEventListener("message", onDone);
      worker.addEventListener("error", onFail);
      worker.addEventListener("messageerror", onFail);
      const pixels = this.spare[i];
      this.spare[i] = undefined;
      const ask: BandJob = { id, width, rasterHeight: height, top: band.top, height: band.height, frame, pixels };
      try {
        worker.postMessage(ask, pixels ? [pixels] : []);
      } catch {
        settle(null);
      }
    });
  }

  close(): void {
    for (const w of this.workers) w.terminate();
    this.workers.length = 0;
  }
}

// SPDX-License-Identifier: MIT
// What the notes benchmarks share: the note they type into and how they
// report the time per key.

/** A note of `length` characters: headings, tasks with links, and plain lines. */
export function noteOfLength(length: number): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < length; i++) {
    const line =
      i % 40 === 0
        ? `## Section ${i / 40}`
        : i % 7 === 0
          ? `- [ ] task ${i} with **bold** words and a [[Link ${i % 13}]]`
          : `Line ${i}: the quick brown fox jumps over the lazy dog, again and again, ${i}.`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n").slice(0, length);
}

/** Median, 95th percentile and worst of `values` (ms), with `digits` decimals. */
export function keyStats(values: number[], digits: number): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const ms = (v: number) => `${v.toFixed(digits)} ms`;
  return `median ${ms(at(0.5))}, p95 ${ms(at(0.95))}, worst ${ms(sorted[sorted.length - 1])} (${values.length} keys)`;
}

// SPDX-License-Identifier: MIT
// The Regex tester's matcher, in a worker of its own: a pattern that
// backtracks forever ties up this worker, never the drawer, and the page
// ends the worker when it runs past its deadline.

export interface RegexAsk {
  generation: number;
  pattern: string;
  ignoreCase: boolean;
  sample: string;
}

export type RegexReply =
  | { generation: number; invalid: true }
  | { generation: number; invalid: false; ranges: [number, number][]; groups: string[] };

/** Every match of the pattern in the sample (empty ones stepped past), with the first match's groups. */
export function findMatches(ask: RegexAsk): RegexReply {
  let pattern: RegExp;
  try {
    pattern = new RegExp(ask.pattern, ask.ignoreCase ? "gi" : "g");
  } catch {
    return { generation: ask.generation, invalid: true };
  }
  const ranges: [number, number][] = [];
  const groups: string[] = [];
  let m: RegExpExecArray | null;
  while ((m = pattern.exec(ask.sample)) !== null) {
    if (ranges.length === 0) {
      m.slice(1).forEach((group, i) => {
        if (group !== undefined) groups.push(`$${i + 1}=${group}`);
      });
    }
    ranges.push([m.index, m.index + m[0].length]);
    if (m[0].length === 0) pattern.lastIndex = m.index + 1;
  }
  return { generation: ask.generation, invalid: false, ranges, groups };
}

// In a worker, answer each question; imported elsewhere (tests), do nothing.
const scope = globalThis as unknown as { postMessage?: (reply: RegexReply) => void; document?: unknown; addEventListener?: unknown };
if (typeof scope.document === "undefined" && typeof scope.postMessage === "function" && typeof scope.addEventListener === "function") {
  globalThis.addEventListener("message", (event: Event) => {
    scope.postMessage?.(findMatches((event as MessageEvent<RegexAsk>).data));
  });
}

// SPDX-License-Identifier: MIT
// The note graph's layout and view: the spiral, single steps worked out by
// hand, settling the same way twice, fit and zoom with their clamps, the Tab
// order, which dots and lines show, light and dim, labels, and the check of
// the host's answer.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  dotDimmed,
  fitView,
  keepRunning,
  labelOf,
  lineBatches,
  lineDimmed,
  neighbours,
  readGraph,
  Simulation,
  springsOf,
  tabTarget,
  titleOrder,
  visibility,
  worldPoint,
  zoomAt,
  type Filters,
  type GraphData,
} from "../src/notes/graph/graph-layout.ts";

const kAllOn: Filters = { link: true, tag: true, folder: true, note: true, snippet: true };

function close(actual: number, expected: number, what: string, within = 1e-9): void {
  assert.ok(Math.abs(actual - expected) <= within, `${what}: ${actual}, expected ${expected}`);
}

/** A simulation of nodes placed by hand, with springs between the given pairs. */
function placed(points: [number, number][], springs: [number, number][] = []): Simulation {
  const sim = new Simulation(points.length);
  points.forEach(([x, y], i) => {
    sim.pos[2 * i] = x;
    sim.pos[2 * i + 1] = y;
  });
  sim.springs = Int32Array.from(springs.flat());
  return sim;
}

describe("note graph simulation", () => {
  test("seed puts node i on the spiral, at rest", () => {
    const sim = new Simulation(4);
    sim.vel.fill(3);
    sim.seed();
    const expected = [
      [24.041630560342618, 0],
      [-30.70501109762665, 28.128318355255864],
      [4.69987047007744, -53.55288243936543],
      [38.701720685642606, 50.47946925206824],
    ];
    expected.forEach(([x, y], i) => {
      close(sim.pos[2 * i], x, `x of ${i}`, 1e-6);
      close(sim.pos[2 * i + 1], y, `y of ${i}`, 1e-6);
    });
    assert.deepEqual([...sim.vel], new Array(8).fill(0));
  });

  // Each case: nodes, springs, pins, inactive nodes; then the velocities after one step and its answer.
  const steps: {
    name: string;
    points: [number, number][];
    springs?: [number, number][];
    pinned?: number[];
    inactive?: number[];
    vel: [number, number][];
    mean: number;
  }[] = [
    {
      name: "a near pair pushes apart; the origin pulls",
      points: [[0, 0], [10, 0]],
      vel: [[-20.8, 0], [(26 - 10 * 0.014) * 0.8, 0]],
      mean: (20.8 + 20.688) / 2,
    },
    {
      name: "closer than 8 pushes as at 8, and speed stops at 24",
      points: [[0, 0], [4, 0]],
      vel: [[-24, 0], [24, 0]],
      mean: 24,
    },
    {
      name: "a pair 500 apart pushes nothing",
      points: [[0, 0], [500, 0]],
      vel: [[0, 0], [-500 * 0.014 * 0.8, 0]],
      mean: 2.8,
    },
    {
      name: "a spring pulls a far pair together; a pinned end stays but counts",
      points: [[0, 0], [600, 0]],
      springs: [[0, 1]],
      pinned: [1],
      vel: [[0.045 * 522 * 0.8, 0], [0, 0]],
      mean: (0.045 * 522 * 0.8) / 2,
    },
    {
      name: "an inactive node neither moves nor pushes, nor counts",
      points: [[0, 0], [500, 0], [1, 0]],
      springs: [[0, 2]],
      inactive: [2],
      vel: [[0, 0], [-5.6, 0], [0, 0]],
      mean: 2.8,
    },
  ];
  for (const c of steps) {
    test(`step: ${c.name}`, () => {
      const sim = placed(c.points, c.springs);
      for (const i of c.pinned ?? []) sim.pinned.add(i);
      for (const i of c.inactive ?? []) sim.active[i] = 0;
      const before = [...sim.pos];
      close(sim.step(), c.mean, "mean moved");
      c.vel.forEach(([vx, vy], i) => {
        close(sim.vel[2 * i], vx, `vx of ${i}`);
        close(sim.vel[2 * i + 1], vy, `vy of ${i}`);
        close(sim.pos[2 * i], before[2 * i] + vx, `x of ${i}`);
        close(sim.pos[2 * i + 1], before[2 * i + 1] + vy, `y of ${i}`);
      });
    });
  }

  test("two dots on one spot part the same way every time", () => {
    const run = () => {
      const sim = placed([[5, 5], [5, 5], [5, 5]]);
      sim.step();
      return [...sim.pos];
    };
    const first = run();
    assert.deepEqual(run(), first);
    // Node 0 moves off by (+, +) against node 1, and no two end on one spot.
    assert.ok(first[0] > first[2] && first[1] > first[3], `${first}`);
    assert.notDeepEqual([first[2], first[3]], [first[4], first[5]]);
  });

  // The push of every pair of active nodes as written out plainly, to hold
  // the simulation's cell-by-cell search to.
  function plainForces(pos: Float64Array, active: Uint8Array): Float64Array {
    const force = new Float64Array(pos.length);
    const n = pos.length / 2;
    for (let i = 0; i < n; i++) {
      for (let j = i + 1; j < n; j++) {
        if (!active[i] || !active[j]) continue;
        let dx = pos[2 * i] - pos[2 * j];
        let dy = pos[2 * i + 1] - pos[2 * j + 1];
        let d2 = dx * dx + dy * dy;
        if (d2 < 0.01) {
          dx = ((i % 7) + 1) * 0.1;
          dy = ((j % 5) + 1) * 0.1;
          d2 = dx * dx + dy * dy;
        }
        if (d2 >= 250_000) continue;
        const f = 2600 / Math.max(d2, 64);
        const d = Math.sqrt(d2);
        force[2 * i] += (dx / d) * f;
        force[2 * i + 1] += (dy / d) * f;
        force[2 * j] -= (dx / d) * f;
        force[2 * j + 1] -= (dy / d) * f;
      }
    }
    return force;
  }

  test("the push meets every pair nearer than 500 across cells, and a far-flung dot changes nothing", () => {
    // A scatter over several cells with near pairs across their borders,
    // two dots on one spot and one kind switched off; then the same with a
    // dot far enough out that the cells are too sparse for a flat grid, and
    // one so far out that no grid can hold the spread.
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const points: [number, number][] = Array.from({ length: 240 }, (_, i) =>
      i % 40 === 0 ? [499.95 * (i / 40), 0] : [random() * 2600 - 1300, random() * 2600 - 1300],
    );
    points.push([12, 12], [12, 12]);
    for (const far of [null, [2e6, 0], [4e10, -4e10]] as ([number, number] | null)[]) {
      const sim = placed(far ? [...points, far] : points);
      for (let i = 0; i < sim.n; i += 9) sim.active[i] = 0;
      const before = Float64Array.from(sim.pos);
      const force = plainForces(before, sim.active);
      sim.step();
      for (let i = 0; i < sim.n; i++) {
        if (!sim.active[i]) {
          assert.equal(sim.pos[2 * i], before[2 * i]);
          continue;
        }
        for (const axis of [0, 1]) {
          let v = (force[2 * i + axis] - before[2 * i + axis] * 0.014) * 0.8;
          const vx = (force[2 * i] - before[2 * i] * 0.014) * 0.8;
          const vy = (force[2 * i + 1] - before[2 * i + 1] * 0.014) * 0.8;
          const speed = Math.hypot(vx, vy);
          if (speed > 24) v *= 24 / speed;
          close(sim.vel[2 * i + axis], v, `${far ? "far: " : ""}v${axis ? "y" : "x"} of ${i}`, 1e-9 * Math.max(1, Math.abs(v)));
        }
      }
    }
  });

  test("a chain settles, the same way twice, within the step limit; a pinned dot stays put", () => {
    const settle = (pin: boolean) => {
      const sim = new Simulation(40);
      sim.springs = Int32Array.from(Array.from({ length: 39 }, (_, i) => [i, i + 1]).flat());
      if (pin) sim.pin(5, 300, -200);
      let steps = 0;
      let mean = Infinity;
      while (steps === 0 || keepRunning(mean, steps)) {
        mean = sim.step();
        steps++;
      }
      return { pos: [...sim.pos], steps, mean };
    };
    const a = settle(false);
    assert.deepEqual(settle(false).pos, a.pos);
    assert.ok(a.steps <= 900 && (a.mean <= 0.05 || a.steps === 900), `${a.steps} steps, ${a.mean}`);
    assert.ok(a.pos.every(Number.isFinite));
    const pinned = settle(true);
    assert.deepEqual([pinned.pos[10], pinned.pos[11]], [300, -200]);
  });

  test("keepRunning stops at 900 steps or when the mean falls to 0.05", () => {
    assert.equal(keepRunning(0.051, 1), true);
    assert.equal(keepRunning(0.05, 1), false);
    assert.equal(keepRunning(5, 899), true);
    assert.equal(keepRunning(5, 900), false);
  });
});

describe("note graph view", () => {
  const fits: { name: string; points: [number, number][]; inactive?: number[]; w: number; h: number; view: { x: number; y: number; k: number } | null }[] = [
    { name: "nothing active", points: [[0, 0]], inactive: [0], w: 800, h: 600, view: null },
    { name: "no nodes", points: [], w: 800, h: 600, view: null },
    { name: "a canvas of zero width", points: [[0, 0]], w: 0, h: 600, view: null },
    { name: "one dot: zoom stops at 1.5", points: [[10, 20]], w: 800, h: 600, view: { x: 385, y: 270, k: 1.5 } },
    { name: "a wide spread: zoom stops at 0.2", points: [[-5000, 0], [5000, 0]], w: 800, h: 600, view: { x: 400, y: 300, k: 0.2 } },
    { name: "between the clamps, the tighter side decides", points: [[0, 0], [1000, 100]], w: 800, h: 600, view: { x: 60, y: 266, k: 0.68 } },
    { name: "inactive dots are left out", points: [[0, 0], [1000, 100], [9000, 9000]], inactive: [2], w: 800, h: 600, view: { x: 60, y: 266, k: 0.68 } },
  ];
  for (const c of fits) {
    test(`fit: ${c.name}`, () => {
      const sim = placed(c.points);
      for (const i of c.inactive ?? []) sim.active[i] = 0;
      const view = fitView(sim.pos, sim.active, c.w, c.h);
      if (c.view === null) return assert.equal(view, null);
      assert.ok(view);
      close(view.x, c.view.x, "x", 1e-9);
      close(view.y, c.view.y, "y", 1e-9);
      close(view.k, c.view.k, "k", 1e-12);
    });
  }

  test("the wheel zooms about the pointer and stops at 0.15 and 4", () => {
    const view = { x: 37.5, y: -12.25, k: 1.7 };
    const cases: [number, number][] = [
      [-100, 1.7 * Math.exp(0.15)],
      [100, 1.7 * Math.exp(-0.15)],
      [-100000, 4],
      [100000, 0.15],
    ];
    for (const [deltaY, k] of cases) {
      const zoomed = zoomAt(view, 210, 95, deltaY);
      close(zoomed.k, k, `k after ${deltaY}`);
      const before = worldPoint(view, 210, 95);
      const after = worldPoint(zoomed, 210, 95);
      close(after.x, before.x, "world x under the pointer");
      close(after.y, before.y, "world y under the pointer");
    }
  });

  test("a dragged dot lands under the pointer at any view", () => {
    for (const view of [{ x: 0, y: 0, k: 1 }, { x: 37.5, y: -12.25, k: 1.7 }, { x: -800, y: 300, k: 0.15 }, { x: 3.3, y: 4.4, k: 4 }]) {
      const sim = new Simulation(3);
      const spot = worldPoint(view, 123.4, 56.7);
      sim.pin(1, spot.x, spot.y);
      close(sim.pos[2] * view.k + view.x, 123.4, "screen x", 1e-9);
      close(sim.pos[3] * view.k + view.y, 56.7, "screen y", 1e-9);
      sim.step();
      assert.deepEqual([sim.pos[2], sim.pos[3]], [spot.x, spot.y]);
    }
  });
});

describe("note graph choices", () => {
  const data: GraphData = {
    nodes: [
      { id: "1", title: "beta", kind: "note" },
      { id: "2", title: "Alpha", kind: "note" },
      { id: "s1", title: "Émile", kind: "snippet" },
      { id: "3", title: "zeta", kind: "note" },
      { id: "s2", title: "Eve", kind: "snippet" },
    ],
    edges: [
      { a: 0, b: 1, kinds: ["link", "tag"] },
      { a: 0, b: 3, kinds: ["tag"] },
      { a: 2, b: 4, kinds: ["folder"] },
      { a: 1, b: 2, kinds: ["link"] },
    ],
  };

  test("filters: a kind switched off hides its dots and their lines; a line shows while any of its kinds is on", () => {
    const cases: { off: (keyof Filters)[]; active: number[]; shown: boolean[] }[] = [
      { off: [], active: [1, 1, 1, 1, 1], shown: [true, true, true, true] },
      { off: ["snippet"], active: [1, 1, 0, 1, 0], shown: [true, true, false, false] },
      { off: ["tag"], active: [1, 1, 1, 1, 1], shown: [true, false, true, true] },
      { off: ["link"], active: [1, 1, 1, 1, 1], shown: [true, true, true, false] },
      { off: ["link", "tag"], active: [1, 1, 1, 1, 1], shown: [false, false, true, false] },
      { off: ["note"], active: [0, 0, 1, 0, 1], shown: [false, false, true, false] },
    ];
    for (const c of cases) {
      const filters = { ...kAllOn };
      for (const k of c.off) filters[k] = false;
      const seen = visibility(data, filters);
      assert.deepEqual([...seen.active], c.active, `off: ${c.off}`);
      assert.deepEqual(seen.shown, c.shown, `off: ${c.off}`);
      assert.deepEqual([...springsOf(data, seen.shown)], data.edges.flatMap((e, i) => (seen.shown[i] ? [e.a, e.b] : [])));
    }
  });

  test("Tab walks the shown dots by collated title and wraps; with none lit Shift Tab lights the last", () => {
    const collator = new Intl.Collator("en");
    const all = titleOrder(data.nodes, visibility(data, kAllOn).active, collator);
    assert.deepEqual(all.map((i) => data.nodes[i].title), ["Alpha", "beta", "Émile", "Eve", "zeta"]);
    const notes = titleOrder(data.nodes, visibility(data, { ...kAllOn, snippet: false }).active, collator);
    const walk: [number, boolean, string][] = [
      [-1, false, "Alpha"],
      [-1, true, "zeta"],
      [1, false, "beta"],
      [0, false, "zeta"],
      [3, false, "Alpha"],
      [1, true, "zeta"],
    ];
    for (const [from, back, title] of walk) assert.equal(data.nodes[tabTarget(notes, from, back)].title, title, `from ${from}${back ? " back" : ""}`);
    // A lit dot that is now hidden counts as none lit.
    assert.equal(data.nodes[tabTarget(notes, 2, false)].title, "Alpha");
    assert.equal(tabTarget([], -1, false), -1);
  });

  test("a lit dot keeps its neighbours by shown lines; the rest is dimmed", () => {
    const seen = visibility(data, { ...kAllOn, tag: false });
    assert.equal(neighbours(data, seen.shown, -1), null);
    const near = neighbours(data, seen.shown, 0);
    assert.deepEqual([...(near ?? [])].sort(), [0, 1]);
    assert.deepEqual([0, 1, 2, 3, 4].map((i) => dotDimmed(near, i)), [false, false, true, true, true]);
    assert.deepEqual(data.edges.map((e) => lineDimmed(near, 0, e)), [false, true, true, true]);
    assert.deepEqual(data.edges.map((e) => lineDimmed(null, -1, e)), [false, false, false, false]);
  });

  test("lines are drawn in batches by first kind and look: hidden ones left out, dimmed ones first", () => {
    const cases: { name: string; filters: Filters; lit: number; batches: string[] }[] = [
      { name: "all shown, none lit", filters: kAllOn, lit: -1, batches: ["folder: 2", "tag: 1", "link: 0 3"] },
      // Node 0 lit: its line stays bright, the rest are dimmed and drawn under it.
      { name: "tags off, node 0 lit", filters: { ...kAllOn, tag: false }, lit: 0, batches: ["dim folder: 2", "dim link: 3", "link: 0"] },
      { name: "snippets off: lines touching one are not drawn", filters: { ...kAllOn, snippet: false }, lit: -1, batches: ["tag: 1", "link: 0"] },
    ];
    for (const c of cases) {
      const { shown } = visibility(data, c.filters);
      const batches = lineBatches(data, shown, neighbours(data, shown, c.lit), c.lit);
      assert.deepEqual(batches.map((b) => `${b.dim ? "dim " : ""}${b.kind}: ${b.edges.join(" ")}`), c.batches, c.name);
    }
  });

  test("a title over 32 characters shows its first 31, trailing blanks removed, no mark", () => {
    const cases: [string, string][] = [
      ["x".repeat(32), "x".repeat(32)],
      ["x".repeat(33), "x".repeat(31)],
      ["x".repeat(29) + "  yyyy", "x".repeat(29)],
      ["😀".repeat(40), "😀".repeat(31)],
    ];
    for (const [title, label] of cases) assert.equal(labelOf(title), label);
  });

  test("the host's answer: edges out of range or of unknown kinds are dropped, bad nodes refuse the whole", () => {
    const read = readGraph({
      nodes: [{ id: "1", title: "a", kind: "note" }, { id: "s1", kind: "snippet" }],
      edges: [
        { a: 0, b: 1, kinds: ["tag", "bogus"] },
        { a: 0, b: 2, kinds: ["link"] },
        { a: -1, b: 1, kinds: ["link"] },
        { a: 1, b: 1, kinds: ["link"] },
        { a: 0.5, b: 1, kinds: ["link"] },
        { a: 0, b: 1, kinds: ["bogus"] },
      ],
    });
    assert.deepEqual(read, {
      nodes: [{ id: "1", title: "a", kind: "note" }, { id: "s1", title: "", kind: "snippet" }],
      edges: [{ a: 0, b: 1, kinds: ["tag"] }],
    });
    for (const bad of [null, 3, { nodes: [] }, { nodes: [{ id: 1, kind: "note" }], edges: [] }, { nodes: [{ id: "1", kind: "page" }], edges: [] }])
      assert.equal(readGraph(bad), null, JSON.stringify(bad));
  });
});

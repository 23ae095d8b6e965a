// SPDX-License-Identifier: MIT
// Editing a diagram of 500 shapes: how long one edit takes to come back
// drawn.
//
// Makes a diagram of 500 shapes (a tree, three children a shape, from
// Mermaid text) through the real host behind the preview server, opens the
// notes page in headless Chromium and, from inside the page as the diagram
// editor does, sends edits as `diagramOp` with the page's colours: 20 text
// changes, 20 moves and 20 new child shapes. For each it measures the host's
// answer (request to parsed reply: the layout by dot and the drawing) and
// then the page decoding the new picture. Prints the median, 95th
// percentile and worst of each.
//
// Run (after a build, so build/bin/quillfern-host exists):
//   cd ui && npx tsx ../bench/diagram_edit.mts
import { hostCall, hostSettled, openPage, startHarness } from "../ui/tests/browser/harness.ts";

const kShapes = 500;
const kEdits = 20;

function stats(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(0)} ms, p95 ${at(0.95).toFixed(0)} ms, worst ${sorted[sorted.length - 1].toFixed(0)} ms (${values.length})`;
}

const lines = ["flowchart TD"];
for (let i = 1; i < kShapes; i++) lines.push(`  n${Math.floor((i - 1) / 3)}[Shape ${Math.floor((i - 1) / 3)}] --> n${i}[Shape ${i}]`);

const harness = await startHarness();
try {
  const made = await hostCall(harness.server, "diagramNew", { mermaid: lines.join("\n") });
  if ("error" in made) throw new Error(`diagramNew: ${JSON.stringify(made.error)}`);
  const id = (made.result as { id: string }).id;
  const { page } = await openPage(harness, "/notes.html");
  await hostSettled(page);

  const results = await page.evaluate(
    async ({ id, edits }) => {
      const colors = { accent: "#3b82f6", canvas: "#ffffff", text: "#1d1d1f", secondary: "#6e6e73", hairline: "#d2d2d7", backdrop: "#f5f5f7", dark: false };
      type View = { picture: string | null; nodes: { id: string }[] };
      const ask = async (op: unknown): Promise<{ host: number; draw: number; view: View; select?: string }> => {
        const t0 = performance.now();
        const response = await fetch("/rpc", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ method: "diagramOp", params: { id, op, colors } }) });
        const answer = (await response.json()) as { result: { diagram: View; select?: string } };
        const t1 = performance.now();
        const picture = new Image();
        picture.src = answer.result.diagram.picture ?? "";
        await picture.decode();
        return { host: t1 - t0, draw: performance.now() - t1, view: answer.result.diagram, select: answer.result.select };
      };
      const out: Record<string, { host: number[]; draw: number[] }> = { text: { host: [], draw: [] }, move: { host: [], draw: [] }, add: { host: [], draw: [] } };
      const opened = await fetch("/rpc", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ method: "noteGet", params: { id, colors } }) });
      const ids = ((await opened.json()) as { result: { diagram: View } }).result.diagram.nodes.map((n) => n.id);
      let shapes = ids.length;
      for (let i = 0; i < edits; i++) {
        const t = await ask({ kind: "text", id: ids[i], text: `Shape ${i}, renamed ${i}` });
        out.text.host.push(t.host);
        out.text.draw.push(t.draw);
        const m = await ask({ kind: "move", ids: [ids[i + 100]], dx: 15, dy: 10 });
        out.move.host.push(m.host);
        out.move.draw.push(m.draw);
        const a = await ask({ kind: "child", id: ids[i + 200] });
        shapes = a.view.nodes.length;
        out.add.host.push(a.host);
        out.add.draw.push(a.draw);
      }
      return { out, shapes };
    },
    { id, edits: kEdits },
  );
  console.log(`diagram edits: ${results.shapes} shapes`);
  for (const [kind, r] of Object.entries(results.out)) {
    console.log(`  ${kind}: host answer ${stats(r.host)}; picture decoded after it ${stats(r.draw)}`);
  }
  await page.close();
} finally {
  await harness.close();
}

// Stands in for the drawer page: asks the glass state, turns the glass on
// through the host's setting (as the Glass switch does), waits for the
// shell's "glass" event and asks again, then reports all three.
const qf = window.__QUILLFERN__;

async function main() {
  let eventCame;
  const event = new Promise((resolve) => (eventCame = resolve));
  await qf.listen("glass", (payload) => eventCame(payload));
  const before = await qf.invoke("glass_state");
  await qf.invoke("rpc", { method: "setSetting", params: { key: "glassMode", value: true } });
  const payload = await event;
  const after = await qf.invoke("glass_state");
  return { before, event: payload, after };
}

main()
  .catch((error) => ({ thrown: String(error) }))
  .then((results) => qf.invoke("report", results));

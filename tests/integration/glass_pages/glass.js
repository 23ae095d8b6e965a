// Stands in for the drawer page: asks the glass state, turns the glass on
// through the host's setting (as the Glass switch does), waits for the
// shell's "glass" event and asks again, then reports all three. When the
// probe asks for it, each opening of the drawer turns the glass off and on
// again and reports the same three once more.
const qf = window.__QUILLFERN__;

const waiting = [];
function nextGlassEvent() {
  return new Promise((resolve) => waiting.push(resolve));
}

function setGlass(value) {
  return qf.invoke("rpc", { method: "setSetting", params: { key: "glassMode", value } });
}

async function turnOn() {
  const before = await qf.invoke("glass_state");
  const event = nextGlassEvent();
  await setGlass(true);
  const payload = await event;
  const after = await qf.invoke("glass_state");
  return { before, event: payload, after };
}

async function turnOffAndOn() {
  const off = nextGlassEvent();
  await setGlass(false);
  await off;
  return turnOn();
}

function report(run) {
  return run()
    .catch((error) => ({ thrown: String(error) }))
    .then((results) => qf.invoke("report", results));
}

async function main() {
  await qf.listen("glass", (payload) => {
    const waiter = waiting.shift();
    if (waiter) waiter(payload);
  });
  if (await qf.invoke("again_on_open")) await qf.listen("picker-opened", () => report(turnOffAndOn));
  await report(turnOn);
}

main().catch((error) => qf.invoke("report", { thrown: String(error) }));

// Drives the page interface from a page and reports what came back through
// the command "report". Every step settles (a missing answer becomes a text),
// so the report always arrives.
const qf = window.__QUILLFERN__;
const results = { interface: typeof qf };
const within = (ms, promise) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("timed out"), ms))]);
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
const loadPicture = (id, src) =>
  new Promise((resolve) => {
    const img = document.getElementById(id);
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve("error");
    img.src = src;
  });

async function main() {
  results.inline = document.documentElement.dataset.inline === "ran";
  // An inline script the page's policy holds no hash for must not run.
  const injected = document.createElement("script");
  injected.textContent = 'document.documentElement.dataset.injected = "ran";';
  document.head.append(injected);
  results.injected = document.documentElement.dataset.injected === "ran";
  results.answer = await settle(qf.invoke("echo", { text: "hello", n: 3 }));
  results.scriptLikeAnswer = await settle(qf.invoke("echo", { text: '"); window.hacked = true; ("' }));
  results.rejection = await settle(qf.invoke("fail", {}));
  results.unknown = await settle(qf.invoke("Echo"));
  let pinged;
  const ping = new Promise((resolve) => (pinged = resolve));
  const listening = await settle(qf.listen("ping", (payload) => pinged(payload)));
  results.listen = listening.error ?? "ok";
  if (!listening.error) {
    await qf.invoke("ready");
    results.event = await within(5000, ping);
    results.hacked = window.hacked === true;
    await listening.value();
  }
  results.missingPicture = await loadPicture("missing", qf.convertFileSrc("missing.png"));
  results.picture = await loadPicture("dot", qf.convertFileSrc("dot.png"));
  // A built-in operation asked for straight through the channel.
  results.drag = await settle(
    window.webkit.messageHandlers.qf.postMessage({ kind: "op", op: "window.start_dragging", args: {} }),
  ).then((outcome) => (outcome.error ? outcome.error.message : "allowed"));
  // Leaving the app's origin is refused: the page stays.
  window.location.assign("https://example.com/elsewhere.html");
  await new Promise((resolve) => setTimeout(resolve, 500));
  results.stayed = true;
  document.getElementById("results").textContent = JSON.stringify(results, null, 2);
  const status = document.getElementById("status");
  status.textContent = "done";
  status.className = "done";
}

main()
  .catch((error) => (results.thrown = String(error)))
  .finally(() => requestAnimationFrame(() => qf && qf.invoke("report", results)));

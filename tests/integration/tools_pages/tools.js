// Stands in for the drawer page's picture actions: stores two copies with
// their program's origin through the real host, then asks the real command
// table for their icons, saves and reveals a stored picture, scans it,
// draws a QR code and drags the picture out (cancelled with Esc), and hands
// every outcome to "report". The probe app
// answers "probe_env" with its environment, for the session's paths.
const qf = window.__QUILLFERN__;
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

async function main() {
  const results = {};
  const home = await qf.invoke("probe_env", { name: "HOME" });
  const editor = await qf.invoke("probe_env", { name: "QF_TEST_EDITOR" });
  results.copiedPath = await settle(qf.invoke("rpc", {
    method: "copied", params: { text: "from the editor", source: "Test Editor", origin: editor } }));
  results.copiedId = await settle(qf.invoke("rpc", {
    method: "copied", params: { text: "from the shell", source: "Editor By Id", origin: "qf-test-editor" } }));
  results.iconByPath = await settle(qf.invoke("app_icon", { name: "Test Editor" }));
  results.iconById = await settle(qf.invoke("app_icon", { name: "Editor By Id" }));
  results.iconUnknown = await settle(qf.invoke("app_icon", { name: "Nobody" }));
  results.scan = await settle(qf.invoke("scan_codes", { id: "qr-1" }));
  results.saved = await settle(qf.invoke("save_picture", { id: "qr-1" }));
  results.savedAgain = await settle(qf.invoke("save_picture", { id: "qr-1" }));
  if (typeof results.saved.value === "string") {
    results.shown = await settle(qf.invoke("show_saved_picture", { path: results.saved.value }));
  }
  results.notSaved = await settle(qf.invoke("show_saved_picture", { path: home + "/Clip-qr-1.png" }));
  results.qr = await settle(qf.invoke("qr_code", { text: "HELLO WORLD" }));
  results.dragNothing = await settle(qf.invoke("drag_out", { id: "qr-1", kind: "file", path: "qr-1.png" }));
  await qf.invoke("cancel_drags_soon");
  results.drag = await settle(qf.invoke("drag_out", { id: "qr-1", kind: "image", path: null }));
  return results;
}

main()
  .catch((error) => ({ thrown: String(error) }))
  .then((results) => qf.invoke("report", results));

// Stands in for the drawer page: calls the real command table through the
// page interface and hands every outcome to the command "report", which the
// probe app takes before the table does. Every call settles, so the report
// always comes.
const qf = window.__QUILLFERN__;
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

async function main() {
  const results = {};
  results.appInfo = await settle(qf.invoke("app_info"));
  results.rpc = await settle(qf.invoke("rpc", { method: "settings", params: {} }));
  results.unknownMethod = await settle(qf.invoke("rpc", { method: "noSuchMethod", params: {} }));
  results.capitalised = await settle(qf.invoke("App_info"));
  results.missingParams = await settle(qf.invoke("rpc", { method: "settings" }));
  results.missingPlain = await settle(qf.invoke("paste", { text: "a" }));
  results.wrongKind = await settle(qf.invoke("copy_secret", { text: "a", seconds: 60.5, paste: false }));
  results.language = await settle(qf.invoke("set_language", { table: { "Quit Quillfern": "Quillfern beenden" } }));
  results.systemPrefs = await settle(qf.invoke("system_prefs"));
  results.systemAccent = await settle(qf.invoke("system_accent"));
  return results;
}

// Keys mode: the drawer is shown and the page tells what reaches it, so a
// test can see that the browser's own menu, reload and zoom stay out. The
// page counts for nothing but its reports: a second "load" is a reload.
function reportKeys() {
  const look = () => ({ width: window.innerWidth, ratio: window.devicePixelRatio });
  document.addEventListener("contextmenu", () => qf.invoke("report", { event: "contextmenu", ...look() }));
  document.addEventListener("keydown", (e) =>
    qf.invoke("report", { event: "key", key: e.key, ctrl: e.ctrlKey, ...look() }));
  return qf.invoke("report", { event: "load", ...look() });
}

qf.invoke("probe_mode").then((mode) =>
  mode === "keys"
    ? reportKeys()
    : main()
        .catch((error) => ({ thrown: String(error) }))
        .then((results) => qf.invoke("report", results)));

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

main()
  .catch((error) => ({ thrown: String(error) }))
  .then((results) => qf.invoke("report", results));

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

// Services mode: the platform-service commands, for services_test.cpp.
async function services() {
  const call = (command, args) => settle(qf.invoke(command, args));
  const results = {};
  results.openUrl = await call("open_url", { url: "http://quillfern.test/opened?from=probe" });
  results.refusedUrl = await call("open_url", { url: "file:///etc/passwd" });
  results.launchOn = await call("set_launch_at_login", { on: true });
  results.launchReadOn = await call("launch_at_login");
  results.launchOff = await call("set_launch_at_login", { on: false });
  results.launchReadOff = await call("launch_at_login");
  results.spellingAvailable = await call("spelling_available");
  results.fixSpelling = await call("fix_spelling", { text: "Fix teh typo." });
  results.helloAvailable = await call("hello_available");
  results.helloUnlock = await call("vault_hello_unlock");
  results.helloDisable = await call("vault_hello_disable");
  results.clipFile = await call("open_clip_file", { id: "1", path: "/etc/passwd", reveal: false });
  return results;
}

// GNOME mode: the extension's two commands in a real GNOME Shell, for
// gnome_shell_test.cpp: the state before, the install, then the state once the
// extension has said hello (the test has the shell load it meanwhile, or
// restarts the app beside it). The test stops the app.
async function gnome() {
  const state = () => settle(qf.invoke("gnome_extension"));
  await qf.invoke("report", { step: "before", state: await state() });
  await qf.invoke("report", { step: "installed", install: await settle(qf.invoke("install_gnome_extension")) });
  for (;;) {
    const now = await state();
    if (now.value && now.value.connected) return { step: "connected", state: now };
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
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
    : (mode === "services" ? services() : mode === "gnome" ? gnome() : main())
        .catch((error) => ({ thrown: String(error) }))
        .then((results) => qf.invoke("report", results)));

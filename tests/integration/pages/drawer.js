// The drawer's test page: reports the shell's drawer events, and starts a
// resize from its grip as the real drawer page does.
const qf = window.__QUILLFERN__;
const report = (event, payload) => qf.invoke("report", { event, payload });
await qf.listen("picker-opened", (payload) => report("picker-opened", payload));
await qf.listen("picker-view", (payload) => report("picker-view", payload));
document.getElementById("grip").addEventListener("mousedown", (e) => {
  if (e.button === 0) qf.invoke("drawer_resize", {});
});
const resizable = await qf.invoke("drawer_resizable", {});
report("ready", { resizable });

// A window granted nothing: listening is refused, commands still work.
const qf = window.__QUILLFERN__;
const message = decodeURIComponent(window.location.hash.slice(1));
qf.listen("ping", () => {}).then(
  () => qf.invoke("report", { listen: "ok", message }),
  (error) => qf.invoke("report", { listen: error, message }),
);

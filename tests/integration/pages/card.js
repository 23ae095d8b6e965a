// A window granted nothing: listening is refused, commands still work.
const qf = window.__QUILLFERN__;
qf.listen("ping", () => {}).then(
  () => qf.invoke("report", { listen: "ok" }),
  (error) => qf.invoke("report", { listen: error }),
);

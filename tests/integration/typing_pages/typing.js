// Stands in for the drawer page: asks the app to type out characters that no
// key of the test keyboard layout gives, so keycodes are lent for them, and
// reports the command's answer.
const qf = window.__QUILLFERN__;
qf.invoke("type_out", { text: "\u0436\u0416\u5b57" })
  .then((value) => ({ value }), (error) => ({ error: String(error) }))
  .then((result) => qf.invoke("report", result));

// Stands in for the drawer's card list: asks the host for the rows as the
// drawer does, shows every picture clip and every file clip with a thumbnail
// through the qfitem scheme as a card does (a preview), reads one pixel of
// each back through a canvas (which the scheme's CORS answer allows), and
// reports what it showed to the command "report", which the probe app takes.
const qf = window.__QUILLFERN__;

function load(img) {
  return new Promise((resolve) => {
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
  });
}

function pixelAt(img, x, y) {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    return Array.from(context.getImageData(x, y, 1, 1).data);
  } catch (error) {
    return String(error);
  }
}

let rendering = Promise.resolve();

async function render() {
  const rows = await qf.invoke("rpc", { method: "page", params: { query: "", limit: 200 } });
  // Built aside and swapped in whole, so the window never shows half a list.
  const list = document.createElement("ul");
  list.id = "rows";
  const shown = [];
  for (const row of rows) {
    if (row.type !== "image" && !row.thumb) continue;
    const item = document.createElement("li");
    const img = document.createElement("img");
    img.crossOrigin = "anonymous";
    const loaded = load(img);
    img.src = `${qf.convertFileSrc(`${row.id}.png`, "qfitem")}?preview`;
    const caption = document.createElement("span");
    caption.textContent = row.type === "image" ? row.preview : `${row.files?.[0] ?? row.preview} (thumbnail)`;
    item.append(img, caption);
    list.append(item);
    const ok = await loaded;
    shown.push({
      id: row.id,
      type: row.type,
      preview: row.preview,
      loaded: ok,
      width: img.naturalWidth,
      height: img.naturalHeight,
      pixel: ok ? pixelAt(img, 1, 1) : null,
    });
  }
  document.getElementById("rows").replaceWith(list);
  await qf.invoke("report", { rows: shown });
}

function rerender() {
  rendering = rendering.then(render, render);
}

qf.listen("host-event", rerender);
qf.listen("picker-opened", rerender);
rerender();

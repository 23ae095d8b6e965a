// SPDX-License-Identifier: MIT
// The app's line icons, drawn by name as inline SVG in a 16 x 16 box with the
// current text colour: no fill, strokes 1.6 wide with round caps and joins,
// hidden from screen readers and sized by the style sheet. Names ending in
// `-fill` fill their shapes. Inline SVG (not image files) so an icon takes
// the colour of whatever text it sits in, in every theme.

/** One icon's shapes; `fill` icons fill them, `none` draws nothing. */
interface Drawing {
  shapes: string;
  fill?: boolean;
}

const p = (d: string, extra = "") => `<path d="${d}"${extra}/>`;
const c = (cx: number, cy: number, r: number, extra = "") => `<circle cx="${cx}" cy="${cy}" r="${r}"${extra}/>`;
const r = (x: number, y: number, w: number, h: number, rx: number, extra = "") =>
  `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${rx}"${extra}/>`;
/** Dots are zero-length strokes: their round caps make the dot. */
const dots = (points: [number, number][], width: number) =>
  p(points.map(([x, y]) => `M${x} ${y}h.01`).join(""), ` stroke-width="${width}"`);
const unfilled = ' fill="none"';
const filled = ' fill="currentColor" stroke="none"';

const kTray = "M2 9.5h3.5l1 1.5h3l1-1.5H14";
const kTrayBody = "M2 9.5v3a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1v-3l-2-6H4z";
const kTrayBase = "M2 9.5v3a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1v-3";
const kDoc = "M4 2h5l3.5 3.5V13a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z";
const kEye = "M1.8 8S4 3.8 8 3.8 14.2 8 14.2 8 12 12.2 8 12.2 1.8 8 1.8 8z";
const kStar = "M8 2l1.8 3.8 4.2.5-3.1 2.9.8 4.1L8 11.3l-3.7 2 .8-4.1L2 6.3l4.2-.5z";
const kFlame = "M8 14c2.6 0 4.5-1.8 4.5-4.3 0-3.2-3-4.7-3.5-7.7-2 1.3-3 3.2-2.8 5.2C5.3 6.8 5 6 5 5c-1.2 1.2-1.5 3-1.5 4.7 0 2.5 1.9 4.3 4.5 4.3z";
const kPin = "M9.5 2.5l4 4-1.5.8-2.2 2.2.2 2.6-1.2 1.2-6.1-6.1L3.9 6l2.6.2 2.2-2.2z";
const kBookmark = "M4 2.5h8v11.5L8 11l-4 3z";
const kTag = "M2.5 3v4.2l6.3 6.3a1 1 0 0 0 1.4 0l3.3-3.3a1 1 0 0 0 0-1.4L7.2 2.5H3a.5.5 0 0 0-.5.5z";
const kTagHole = "M6.2 5.3a.9.9 0 1 0-1.8 0 .9.9 0 1 0 1.8 0z";
const kClipboard = r(3, 3, 10, 11.5, 1.6) + r(5.5, 1.8, 5, 2.6, 1);
const kQrCorners = r(2.5, 2.5, 4, 4, 0.8) + r(9.5, 2.5, 4, 4, 0.8) + r(2.5, 9.5, 4, 4, 0.8);
const kViewfinder = "M2.5 5.5v-2a1 1 0 0 1 1-1h2M10.5 2.5h2a1 1 0 0 1 1 1v2M13.5 10.5v2a1 1 0 0 1-1 1h-2M5.5 13.5h-2a1 1 0 0 1-1-1v-2";
const kLockBody = r(3.5, 7, 9, 7, 1.5);

function gearTeeth(): string {
  let d = "";
  for (let i = 0; i < 8; i++) {
    const angle = (i * Math.PI) / 4;
    const x = (radius: number) => +(8 + radius * Math.cos(angle)).toFixed(2);
    const y = (radius: number) => +(8 + radius * Math.sin(angle)).toFixed(2);
    d += `M${x(5.2)} ${y(5.2)}L${x(6.8)} ${y(6.8)}`;
  }
  return p(d, ' stroke-width="1.9"');
}

function squares(size: number, starts: number[], corner: number, extra = ""): string {
  return starts.flatMap((y) => starts.map((x) => r(x, y, size, size, corner, extra))).join("");
}

const kDrawings: Record<string, Drawing> = {
  "magnifier": { shapes: c(7, 7, 4.6) + p("M10.4 10.4L14 14") },
  "xmark": { shapes: p("M4 4l8 8M12 4l-8 8") },
  "graph": { shapes: c(4, 4.5, 1.8) + c(12, 5, 1.8) + c(7.5, 12, 1.8) + p("M5.8 4.6h4.4M5 6l1.7 4.3M11.1 6.6l-2.6 3.8") },
  "rectangle-split": { shapes: r(2, 3, 12, 10, 2) + p("M8 3v10") },
  "xmark-circle": { shapes: c(8, 8, 6.2) + p("M6 6l4 4M10 6l-4 4") },
  "sparkles": {
    shapes: p("M7 2.5C7.4 5.2 8.8 6.6 11.5 7 8.8 7.4 7.4 8.8 7 11.5 6.6 8.8 5.2 7.4 2.5 7 5.2 6.6 6.6 5.2 7 2.5z") +
      p("M12.5 10v3.5M10.75 11.75h3.5"),
  },
  "note": { shapes: r(3, 2, 10, 12, 1.8) + p("M5.5 5.5h5M5.5 8h5M5.5 10.5h3") },
  "info": { shapes: c(8, 8, 6) + p("M8 7.2V11") + dots([[8, 5]], 1.6) },
  "mic": { shapes: r(6, 2, 4, 7, 2) + p("M4 7.5a4 4 0 0 0 8 0M8 11.5V14") },
  "funnel": { shapes: p("M2.5 3h11L9.3 8v4.5L6.7 14V8z") },
  "sliders": { shapes: p("M2.5 5h2M8.5 5h5M2.5 11h5M11.5 11h2") + c(6.5, 5, 2) + c(9.5, 11, 2) },
  "filter-circle": { shapes: c(8, 8, 6.2) + p("M5 6.3h6M6 8.3h4M7 10.3h2") },
  "ellipsis-circle": { shapes: c(8, 8, 6.2) + dots([[5.2, 8], [8, 8], [10.8, 8]], 2) },
  "record-circle": { shapes: c(8, 8, 6.2) + c(8, 8, 2.6, filled) },
  "stop-circle": { shapes: c(8, 8, 6.2) + r(5.8, 5.8, 4.4, 4.4, 0.8, filled) },
  "pause-circle": { shapes: c(8, 8, 6.2) + p("M6.7 5.8v4.4M9.3 5.8v4.4") },
  "pause-circle-fill": { shapes: c(8, 8, 6.5) + p("M6.7 5.6v4.8M9.3 5.6v4.8", ' stroke="#fff"'), fill: true },
  "sun-fill": {
    shapes: c(8, 8, 3) + p("M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1.1 1.1M11.5 11.5l1.1 1.1M3.4 12.6l1.1-1.1M11.5 4.5l1.1-1.1"),
    fill: true,
  },
  "moon-fill": { shapes: p("M13.2 9.6A5.6 5.6 0 1 1 6.4 2.8a4.6 4.6 0 0 0 6.8 6.8z"), fill: true },
  "chevron-compact-right": { shapes: p("M6.5 3.5L9.5 8l-3 4.5") },
  "chevron-compact-left": { shapes: p("M9.5 3.5L6.5 8l3 4.5") },
  "square-on-square": { shapes: r(2.5, 2.5, 8, 8, 1.5) + r(5.5, 5.5, 8, 8, 1.5) },
  "photo": { shapes: r(2, 3, 12, 10, 1.8) + c(5.5, 6.5, 1.2) + p("M2.5 11.5L6 8l3 3 2-2 2.5 2.5") },
  "doc": { shapes: p(kDoc) + p("M9 2v3.5h3.5") },
  "align-left": { shapes: p("M2.5 3.5h11M2.5 6.5h7M2.5 9.5h11M2.5 12.5h7") },
  "curly": {
    shapes: p("M6 2.5c-1.5 0-2 .7-2 2V6c0 1-.6 2-1.5 2 .9 0 1.5 1 1.5 2v1.5c0 1.3.5 2 2 2") +
      p("M10 2.5c1.5 0 2 .7 2 2V6c0 1 .6 2 1.5 2-.9 0-1.5 1-1.5 2v1.5c0 1.3-.5 2-2 2"),
  },
  "justify-left": { shapes: p("M2.5 4h11M2.5 8h11M2.5 12h7") },
  "calendar": { shapes: r(2.5, 3.5, 11, 10, 1.8) + p("M2.5 6.5h11M5.5 2v3M10.5 2v3") },
  "envelope": { shapes: r(2, 3.5, 12, 9, 1.6) + p("M2.5 4.5L8 8.5l5.5-4") },
  "phone": {
    shapes: p("M5.5 2.5L4 2.6c-.8.1-1.4.8-1.3 1.6.6 4.8 4.2 8.4 9 9 .8.1 1.5-.5 1.6-1.3l.1-1.5-2.8-1.2-1.3 1.3a7 7 0 0 1-3.3-3.3l1.3-1.3z"),
  },
  "square-arrow-down": { shapes: r(2.5, 2.5, 11, 11, 2) + p("M8 5v6M5.5 8.5L8 11l2.5-2.5") },
  "mappin": { shapes: p("M8 14s4.5-4.2 4.5-7.5a4.5 4.5 0 0 0-9 0C3.5 9.8 8 14 8 14z") + c(8, 6.5, 1.6) },
  "number": { shapes: p("M6.5 2.5L5 13.5M11 2.5L9.5 13.5M3 6h10.5M2.5 10H13") },
  "code": { shapes: p("M5.5 4.5L2 8l3.5 3.5M10.5 4.5L14 8l-3.5 3.5") },
  "clock": { shapes: c(8, 8, 6.2) + p("M8 4.8V8l2.2 1.6") },
  "star": { shapes: p(kStar) },
  "tray-full": { shapes: p(kTray) + p(kTrayBody) + p("M5.5 5.5h5M5 7.5h6") },
  "stack-3d": { shapes: p("M8 2l6 3-6 3-6-3z") + p("M2 8l6 3 6-3M2 11l6 3 6-3") },
  // Filled without a stroke: the stroke would close the 0.7 gaps into one square.
  "grid-3x3-fill": { shapes: squares(3.2, [2.5, 6.4, 10.3], 0.7, ' stroke="none"'), fill: true },
  "face-smiling": { shapes: c(8, 8, 6.2) + dots([[6, 6.5], [10, 6.5]], 2) + p("M5.5 9.5a3 3 0 0 0 5 0") },
  "lock-fill": { shapes: kLockBody + p("M5.5 7V5a2.5 2.5 0 0 1 5 0v2", unfilled), fill: true },
  "bolt": { shapes: p("M9 1.8L3.5 9h4l-1 5.2L12.5 7h-4z") },
  "grid": { shapes: r(2.5, 2.5, 4.5, 4.5, 1) + r(9, 2.5, 4.5, 4.5, 1) + r(2.5, 9, 4.5, 4.5, 1) + r(9, 9, 4.5, 4.5, 1) },
  "rows": { shapes: r(2.5, 3, 11, 4, 1) + r(2.5, 9, 11, 4, 1) },
  "circle-half": { shapes: c(8, 8, 6) + p("M8 2a6 6 0 0 1 0 12z", ' fill="currentColor"') },
  "undo": { shapes: p("M5.5 3.5l-3 3 3 3M2.5 6.5H10a3.5 3.5 0 0 1 0 7H7") },
  "stack": { shapes: r(3, 6, 10, 7.5, 1.5) + p("M4.5 4h7M6 2h4") },
  "pause": { shapes: p("M5.5 3.5v9M10.5 3.5v9") },
  "play": { shapes: p("M5 3.2v9.6L12.5 8z") },
  "gear": { shapes: c(8, 8, 2.2) + c(8, 8, 4.6) + gearTeeth() },
  "chevron": { shapes: p("M6 3.5L10.5 8 6 12.5") },
  "plus-circle-fill": { shapes: c(8, 8, 6.5) + p("M8 5v6M5 8h6", ' stroke="#fff"'), fill: true },
  "arrow-circlepath": { shapes: p("M13 8a5 5 0 1 1-1.5-3.6") + p("M11.8 2v3h-3") },
  "tray-down-fill": {
    shapes: p("M2 9.5h3.5l1 1.5h3l1-1.5H14v3a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z") + p("M8 2v5.5M5.5 5L8 7.5 10.5 5", unfilled),
    fill: true,
  },
  "clipboard": { shapes: kClipboard },
  "keyboard": { shapes: r(1.8, 4, 12.4, 8, 1.6) + dots([[4.5, 6.8], [7, 6.8], [9.5, 6.8], [12, 6.8]], 1.6) + p("M5 9.5h6") },
  "eyedropper": {
    shapes: p("M10.5 2.5a1.8 1.8 0 0 1 2.5 2.5l-1.5 1.5-2.5-2.5z") + p("M9.3 4.3L3.5 10.1v2.4h2.4l5.8-5.8"),
  },
  "repeat": { shapes: p("M3 7V6a2 2 0 0 1 2-2h8M11 2l2 2-2 2") + p("M13 9v1a2 2 0 0 1-2 2H3M5 14l-2-2 2-2") },
  "merge": { shapes: p("M4 2.5V5c0 2 4 3 4 5v3.5M12 2.5V5c0 2-4 3-4 5") + p("M5.8 11.5L8 13.7l2.2-2.2") },
  "compare": { shapes: r(2, 3, 5, 10, 1) + r(9, 3, 5, 10, 1) + p("M4 6h1M4 8.5h1M11 6h1M11 8.5h1") },
  "trash": {
    shapes: p("M2.5 4.5h11M6 4.5V3a1 1 0 0 1 1-1h2a1 1 0 0 1 1 1v1.5") + p("M4 4.5l.7 8.6a1 1 0 0 0 1 .9h4.6a1 1 0 0 0 1-.9L12 4.5"),
  },
  "ellipsis": { shapes: dots([[3.5, 8], [8, 8], [12.5, 8]], 2.4) },
  "tray": { shapes: p(kTray) + p(kTrayBody) },
  "tag": { shapes: p(kTag) + c(5.3, 5.3, 0.9) },
  "tag-fill": { shapes: p(kTag + kTagHole, ' fill-rule="evenodd"'), fill: true },
  "paste": { shapes: kClipboard + p("M8 6.5v5M6 9.5l2 2 2-2") },
  "copy": {
    shapes: r(5.5, 5.5, 8.5, 8.5, 1.6) +
      p("M10.5 5.5V3.6a1.1 1.1 0 0 0-1.1-1.1H3.6a1.1 1.1 0 0 0-1.1 1.1v5.8a1.1 1.1 0 0 0 1.1 1.1h1.9"),
  },
  "wand": { shapes: p("M2.5 13.5L10 6") + p("M12 1.8v2.4M10.8 3h2.4M13.5 6.5v1.5M12.75 7.25h1.5") },
  "pencil": { shapes: p("M10.5 2.5l3 3L6 13H3v-3z") + p("M9 4l3 3") },
  "text-viewfinder": { shapes: p(kViewfinder) + p("M5.5 6.5h5M5.5 9.5h3.5") },
  "text-magnifier": { shapes: p("M2.5 4h7M2.5 7h4") + c(10, 10, 2.8) + p("M12 12l2 2") },
  "qrcode": { shapes: kQrCorners + dots([[10, 10], [13, 10], [11.5, 11.5], [10, 13], [13, 13]], 1.6) },
  "eye-slash": { shapes: p(kEye) + c(8, 8, 2) + p("M2.5 2.5l11 11") },
  "key": { shapes: c(5.5, 10.5, 3) + p("M7.6 8.4l5.9-5.9M11.5 4.5L13 6M10 6l1.2 1.2") },
  "creditcard": { shapes: r(1.8, 3.5, 12.4, 9, 1.6) + p("M1.8 6.5h12.4M4.5 10H7") },
  "arrow-up-forward": { shapes: p("M5 11l6.5-6.5M6 4.5h5.5V10") },
  "link-circle": {
    shapes: c(8, 8, 6.2) + p("M7 9l2-2M7.2 6.6l.6-.6a1.5 1.5 0 0 1 2.2 2.2l-.6.6M8.8 9.4l-.6.6A1.5 1.5 0 0 1 6 7.8l.6-.6"),
  },
  "link": { shapes: p("M6.8 9.2l2.4-2.4M7.5 4.8l1-1a2.6 2.6 0 0 1 3.7 3.7l-1 1M8.5 11.2l-1 1a2.6 2.6 0 0 1-3.7-3.7l1-1") },
  "flame": { shapes: p(kFlame) },
  "flame-fill": { shapes: p(kFlame), fill: true },
  "plus": { shapes: p("M8 3.5v9M3.5 8h9") },
  "power": { shapes: p("M8 2v5.5") + p("M4.6 4.3a5.2 5.2 0 1 0 6.8 0") },
  "chart": { shapes: p("M2.5 13.5h11M4.5 11V8M8 11V4M11.5 11V6.5") },
  "person": { shapes: c(8, 5, 2.8) + p("M2.8 14a5.2 5.2 0 0 1 10.4 0") },
  "eye": { shapes: p(kEye) + c(8, 8, 2) },
  "arrow-up-down": { shapes: p("M5 13V3M2.5 5.5L5 3l2.5 2.5M11 3v10M8.5 10.5L11 13l2.5-2.5") },
  "pin": { shapes: p(kPin) + p("M5.7 10.3l-3.2 3.2") },
  "pin-fill": { shapes: p(kPin) + p("M5.7 10.3l-3.2 3.2"), fill: true },
  "checkmark": { shapes: p("M3.5 8.4l3.1 3.1 5.9-6.7") },
  "qrcode-make": { shapes: r(2.5, 2.5, 4, 4, 0.8) + r(9.5, 2.5, 4, 4, 0.8) + r(2.5, 9.5, 4, 4, 0.8) + p("M11.5 9v5M9 11.5h5") },
  "tablecells": { shapes: r(2, 3, 12, 10, 1.5) + p("M2 6.5h12M2 10h12M6.5 3v10") },
  "doc-richtext": { shapes: p(kDoc) + p("M9 2v3.5h3.5") + p("M5.5 5.5h2M5.5 8.5h5M5.5 11h5") },
  "asterisk-circle": { shapes: c(8, 8, 6.2) + p("M8 5v6M5.4 6.5l5.2 3M10.6 6.5l-5.2 3") },
  "abc-dotted": {
    shapes: p("M4.9 7.4v2.8", ' stroke-width="1.25"') + c(3.6, 8.8, 1.3, ' stroke-width="1.25"') +
      p("M6.8 5.4v4.8", ' stroke-width="1.25"') + c(8.1, 8.8, 1.3, ' stroke-width="1.25"') +
      p("M13 7.9a1.4 1.4 0 1 0 0 1.8", ' stroke-width="1.25"') +
      dots([[2.5, 12.8], [5, 12.8], [7.5, 12.8], [10, 12.8], [12.5, 12.8]], 1.3),
  },
  "function": { shapes: p("M10.5 2.8c-1.5-.4-2.5.2-2.8 1.8l-1.4 6.8c-.3 1.6-1.3 2.2-2.8 1.8M5 6.5h5") },
  "wand-stars": { shapes: p("M2.5 13.5l7-7") + p("M12 1.8v3M10.5 3.3h3M13 8v2M12 9h2M6.5 2.5v2M5.5 3.5h2") },
  "lock-open": { shapes: kLockBody + p("M5.5 7V5a2.5 2.5 0 0 1 4.8-1") },
  "heart": { shapes: p("M8 13.5S2.5 10.2 2.5 6.2A2.9 2.9 0 0 1 8 4.6a2.9 2.9 0 0 1 5.5 1.6c0 4-5.5 7.3-5.5 7.3z") },
  "flag": { shapes: p("M3.5 14V2.5") + p("M3.5 3h8.5l-1.8 3 1.8 3H3.5") },
  "bookmark": { shapes: p(kBookmark) },
  "bookmark-fill": { shapes: p(kBookmark), fill: true },
  "folder": { shapes: p("M2 4.5a1 1 0 0 1 1-1h3.3l1.5 1.5H13a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z") },
  "paperclip": { shapes: p("M11 6.5l-4.2 4.2a1.4 1.4 0 0 1-2-2L10 3.5a2.6 2.6 0 0 1 3.7 3.7l-5.5 5.5a3.8 3.8 0 0 1-5.4-5.4L7 3.2") },
  "cart": { shapes: p("M1.8 2.5h2l1.6 7.5h7l1.4-5.5H4.3") + c(6, 12.8, 1) + c(12, 12.8, 1) },
  "briefcase": { shapes: r(2, 5, 12, 8.5, 1.5) + p("M6 5V3.5a1 1 0 0 1 1-1h2a1 1 0 0 1 1 1V5M2 8.5h12") },
  "lightbulb": { shapes: p("M6 12.5h4M6.5 14.5h3") + p("M6 10.5c0-1.2-2.5-2.2-2.5-5a4.5 4.5 0 0 1 9 0c0 2.8-2.5 3.8-2.5 5z") },
  "books": { shapes: r(2, 3, 3, 10.5, 0.6) + r(5.5, 3, 3, 10.5, 0.6) + p("M9.8 3.8l2.6-.7 2.3 9.6-2.6.7z") },
  "tray-arrow-down": { shapes: p(kTray) + p(kTrayBase) + p("M8 2v6M5.5 5.5L8 8l2.5-2.5") },
  "tray-arrow-up": { shapes: p(kTray) + p(kTrayBase) + p("M8 8V2M5.5 4.5L8 2l2.5 2.5") },
  "chevron-down": { shapes: p("M4 6l4 4 4-4") },
  "chevron-right": { shapes: p("M6 4l4 4-4 4") },
  "none": { shapes: "" },
  "text-quote": { shapes: p("M3 3.5v9M6 4h7.5M6 8h7.5M6 12h5") },
};

/** Every icon name the set holds. */
export const ICON_NAMES: readonly string[] = Object.keys(kDrawings);

/** The SVG markup of the named icon; the empty text for a name the set lacks. */
export function icon(name: string): string {
  const drawing = Object.hasOwn(kDrawings, name) ? kDrawings[name] : undefined;
  if (!drawing) return "";
  const fill = drawing.fill ? "currentColor" : "none";
  return (
    `<svg class="icon" viewBox="0 0 16 16" fill="${fill}" stroke="currentColor" stroke-width="1.6" ` +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${drawing.shapes}</svg>`
  );
}

/**
 * Gives every element under `root` (and `root` itself) that asks for an icon
 * (`data-icon`) and holds no SVG yet its icon, before its own content (a text stays after it).
 * A name the set lacks leaves the element as it is.
 */
export function paintIcons(root: ParentNode = document): void {
  const targets = [...root.querySelectorAll<HTMLElement>("[data-icon]")];
  if ("matches" in root && (root as Element).matches("[data-icon]")) targets.unshift(root as HTMLElement);
  for (const el of targets) {
    if (el.querySelector("svg")) continue;
    const markup = icon(el.dataset.icon ?? "");
    if (markup) el.insertAdjacentHTML("afterbegin", markup);
  }
}

export interface LabelIcon {
  /** The value kept per label in the setting `collectionIcons`. */
  symbol: string;
  icon: string;
  /** @pageText */
  name: string;
}

/** The icons a label may wear, in menu order. */
export const LABEL_ICONS: readonly LabelIcon[] = [
  { symbol: "tag.fill", icon: "tag-fill", name: "Tag" },
  { symbol: "star.fill", icon: "star", name: "Star" },
  { symbol: "heart.fill", icon: "heart", name: "Heart" },
  { symbol: "flag.fill", icon: "flag", name: "Flag" },
  { symbol: "bookmark.fill", icon: "bookmark", name: "Bookmark" },
  { symbol: "folder.fill", icon: "folder", name: "Folder" },
  { symbol: "bolt.fill", icon: "bolt", name: "Bolt" },
  { symbol: "paperclip", icon: "paperclip", name: "Paperclip" },
  { symbol: "cart.fill", icon: "cart", name: "Cart" },
  { symbol: "briefcase.fill", icon: "briefcase", name: "Briefcase" },
  { symbol: "doc.fill", icon: "doc", name: "Document" },
  { symbol: "link", icon: "link", name: "Link" },
  { symbol: "envelope.fill", icon: "envelope", name: "Envelope" },
  { symbol: "calendar", icon: "calendar", name: "Calendar" },
  { symbol: "pin.fill", icon: "pin", name: "Pin" },
  { symbol: "lightbulb.fill", icon: "lightbulb", name: "Light bulb" },
];

/** The icon name for a label's stored symbol; `tag-fill` for none or an unknown one. */
export function labelGlyph(symbol?: string | null): string {
  return LABEL_ICONS.find((entry) => entry.symbol === symbol)?.icon ?? "tag-fill";
}

// SPDX-License-Identifier: MIT
// The General, Quick actions and About pages of Settings.
import { appInfo, gnomeExtension, installGnomeExtension, launchAtLogin, openUrl, platform, rpc, setLaunchAtLogin, spellingAvailable, type AppInfo } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { sheetButton } from "../../kit/dom";
import { L, LANGUAGES, Lf } from "../../kit/l10n";
import { showMenu } from "../../kit/menu";
import { play, setSoundsEnabled } from "../../kit/sounds";
import { updateLine, type UpdateStatus } from "../base/updates";
import { choices, groupTitle, indentBox, plainRow, readSwitch, setExplain, toggle, writeSwitch, type PageContext, type Settings } from "./kit";

/** The maker's addresses, the same the shell allows and the tray opens. */
export const kFeedbackAddress = "support@quillfernapp.com";
export const kWebsite = "https://quillfernapp.com";

/** The custom separator's cap in UTF-16 code units; a cut never splits a surrogate pair. */
export const kSeparatorMax = 64;

/** The first `max` code units of `text`, one fewer when the cut would fall inside a surrogate pair. */
export function cutSeparator(text: string, max = kSeparatorMax): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

/** The install of the GNOME extension succeeded while this page lived. */
let extensionInstalled = false;

function gnomeStatus(ext: { wayland: boolean; installed: boolean; connected: boolean }): string {
  if (ext.connected) return L("Connected.");
  if (ext.installed || extensionInstalled) return L("Installed. Sign out and back in to start it.");
  if (ext.wayland) return L("Not installed. Without it, copies from apps made for Wayland are not saved and Return copies instead of pasting.");
  return L("Not needed in this X11 session; install it for when you sign in with Wayland.");
}

function pill(text: string): HTMLElement {
  const el = document.createElement("span");
  el.className = "set-pill";
  el.textContent = text;
  return el;
}

/** Plain switch rows of the General page: key, fallback, label, detail. */
const kRoutineRows: readonly { key: string; on: boolean; /** @pageText */ label: string; /** @pageText */ detail: string }[] = [
  { key: "routineSnippetNudge", on: true, label: "Suggest snippets from repeats", detail: "Copy the same text 5 times and Quillfern offers to save it as a snippet." },
  { key: "routineRuleNudge", on: true, label: "Suggest rules from what you repeat", detail: "Delete, pin or label 5 clips from the same app by hand and Quillfern offers a rule that does it for you." },
  { key: "routineOtpBurn", on: false, label: "Burn one-time codes after paste", detail: "A copied OTP (4–8 digit code) deletes itself the moment it's pasted once." },
];

const kPickerRows: readonly { key: string; on: boolean; /** @pageText */ label: string; /** @pageText */ detail: string }[] = [
  { key: "pickerRestoreLastFilters", on: false, label: "Remember filters between opens", detail: "Reopen the drawer with the Label and search filters you last used. Off: it always opens showing everything." },
  { key: "searchAutoSuggest", on: true, label: "Auto filter suggestions", detail: "As you type, offer matching Type / Date / App / Has filters in a popup under the field. Off: plain text box (typed filters like type:link still work)." },
  { key: "headerTipsEnabled", on: true, label: "Show tips in the drawer header", detail: "A one-line hint about a feature you haven't switched on yet, in the space beside the Quillfern name. A different one each time you open the drawer, and right-click any tip to retire it for good." },
  { key: "pinToTop", on: false, label: "Pin to top", detail: "Pinned clips come first in the list." },
  { key: "searchBody", on: true, label: "Search inside clips", detail: "Search the whole text of each clip, not only its first line." },
  { key: "capturePaused", on: false, label: "Pause capture", detail: "New copies are not saved until you turn this off." },
];

export async function generalPage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const [login, ext] = await Promise.all([launchAtLogin().catch(() => null), gnomeExtension().catch(() => null)]);
  /**
   * @param label @pageText
   * @param detail @pageText
   */
  const sw = (key: string, on: boolean, label: string, detail: string): HTMLElement =>
    toggle(redraw, label, detail, readSwitch(settings, key, on), (v) => writeSwitch(key, v));
  const rows: HTMLElement[] = [groupTitle("System")];
  rows.push(
    toggle(
      redraw,
      "Launch at login",
      login === null ? "Set in the app, not in this preview." : "Quillfern starts when you sign in, so every copy is saved.",
      login === true,
      (on) => setLaunchAtLogin(on).catch(() => false),
      { disabled: login === null },
    ),
  );

  const chosen = typeof settings.appLanguage === "string" ? settings.appLanguage : "";
  const language = LANGUAGES.find((l) => l.code === chosen) ?? LANGUAGES[0];
  const menuButton = document.createElement("button");
  menuButton.type = "button";
  menuButton.className = "sheet-button language-button";
  const name = document.createElement("span");
  name.textContent = language.code === "" ? L("System") : language.name;
  if (language.code !== "") name.setAttribute("translate", "no");
  menuButton.append(name);
  menuButton.insertAdjacentHTML("beforeend", icon("chevron-down"));
  menuButton.addEventListener("click", () => {
    const box = menuButton.getBoundingClientRect();
    showMenu(
      { left: box.left, top: box.top, bottom: box.bottom },
      LANGUAGES.map((l) => ({
        label: l.code === "" ? L("System") : l.name,
        checked: l.code === language.code,
        action: async () => {
          await rpc("setSetting", { key: "appLanguage", value: l.code });
          redraw();
        },
      })),
      L("Language"),
    );
  });
  rows.push(plainRow("Language", "The language of Quillfern itself. Your clips and notes stay as they are.", [menuButton]));

  rows.push(
    toggle(redraw, "Sound effects", "Play a sound for alerts and errors. Turn off for a completely silent app.", readSwitch(settings, "soundEffectsEnabled", true), (v) => {
      setSoundsEnabled(v);
      play("pop", true);
      return writeSwitch("soundEffectsEnabled", v);
    }),
  );

  if (ext?.gnome) {
    const controls: Node[] = [];
    if (ext.connected) controls.push(pill(L("On")));
    else {
      const variant = ext.wayland ? "primary" : "";
      controls.push(
        sheetButton(L(ext.installed || extensionInstalled ? "Turn On" : "Install"), variant, async (button) => {
          button.disabled = true;
          if (await installGnomeExtension().catch(() => false)) extensionInstalled = true;
          redraw();
        }),
      );
    }
    rows.push(
      plainRow(
        "GNOME Shell extension",
        ["On GNOME, a small open source extension lets Quillfern save copies made in other apps, see which app they came from, and paste for you.", gnomeStatus(ext)],
        controls,
      ),
    );
  }

  rows.push(groupTitle("Paste items"));
  rows.push(
    sw(
      "pasteToFrontApp",
      true,
      "Paste to the app in front",
      "Off: Return copies the clip and you press Ctrl V. On: Return pastes it straight into the app you were using. Your clip is always copied either way, so Ctrl V never fails.",
    ),
  );
  const separator = typeof settings.mergeSeparator === "string" ? settings.mergeSeparator : "newline";
  rows.push(
    choices(
      "Join marked clips with",
      "",
      [
        { value: "newline", label: "New line" },
        { value: "comma", label: "Comma" },
        { value: "space", label: "Space" },
        { value: "tab", label: "Tab" },
        { value: "custom", label: "Custom" },
      ],
      separator,
      async (value) => {
        await rpc("setSetting", { key: "mergeSeparator", value });
        redraw();
      },
    ),
  );
  if (separator === "custom") {
    const field = document.createElement("input");
    field.type = "text";
    field.className = "set-field";
    field.value = typeof settings.mergeCustomSeparator === "string" ? settings.mergeCustomSeparator : " • ";
    field.setAttribute("aria-label", L("Custom separator; \\n is a new line, \\t a tab"));
    field.addEventListener("change", () => {
      const value = cutSeparator(field.value);
      field.value = value;
      void rpc("setSetting", { key: "mergeCustomSeparator", value }).catch(() => {});
    });
    const row = plainRow("\\n is a new line, \\t a tab", "", [field]);
    rows.push(indentBox(row));
  }

  rows.push(groupTitle("Snippets"));
  rows.push(
    sw(
      "autoExpandEnabled",
      false,
      "Expand keywords as you type",
      "Off by default. Type a snippet's keyword in any app and Quillfern replaces it with the snippet. What you type is only checked against your keywords, never saved or sent anywhere.",
    ),
  );
  rows.push(groupTitle("Daily routine"));
  rows.push(
    toggle(
      redraw,
      "Quick Palette",
      "A small floating panel of your pinned and most-used clips. Click one to copy it. Also in the tray menu.",
      readSwitch(settings, "quickPalette", false),
      async (v) => {
        // Written alone: the shell shows the palette on the host's event.
        await rpc("setSetting", { key: "quickPalette", value: v }).catch(() => redraw());
      },
    ),
  );
  for (const row of kRoutineRows) rows.push(sw(row.key, row.on, row.label, row.detail));
  rows.push(groupTitle("Picker"));
  for (const row of kPickerRows) rows.push(sw(row.key, row.on, row.label, row.detail));
  rows.push(groupTitle("Sharing"), ...sharingRows(settings, redraw));
  return rows;
}

// --- Sharing ---

/** The longest sharing address kept (the host reads no longer one). */
export const kShareServerMax = 2048;

/** @pageText */
const kNotAnAddress = "Type a web address that starts with https:// or http://.";

/**
 * What is wrong with a sharing address as typed (trimmed), or null when it
 * can be kept: a web folder's http(s) address, or nothing (sharing off).
 */
export function shareServerProblem(text: string): string | null {
  const address = text.trim();
  if (address === "") return null;
  const wrong = kNotAnAddress;
  if (address.length > kShareServerMax) return wrong;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return wrong;
  }
  return (url.protocol === "https:" || url.protocol === "http:") && url.hostname !== "" ? null : wrong;
}

/** The server that share links are uploaded to: its row, and the field that sets it. */
function sharingRows(settings: Settings, redraw: () => void): HTMLElement[] {
  const stored = typeof settings.shareServer === "string" ? settings.shareServer : "";
  const field = document.createElement("input");
  field.type = "url";
  field.className = "set-field";
  field.spellcheck = false;
  field.maxLength = kShareServerMax;
  field.placeholder = "https://example.com/shared/";
  field.setAttribute("translate", "no");
  field.setAttribute("aria-label", L("Sharing server address"));
  field.value = stored;
  const problem = document.createElement("div");
  problem.className = "set-problem";
  problem.setAttribute("role", "alert");
  const save = async (): Promise<void> => {
    const value = field.value.trim();
    const wrong = shareServerProblem(value);
    if (wrong !== null) {
      problem.textContent = L(wrong);
      field.focus();
      return;
    }
    problem.textContent = "";
    if (value === stored) return;
    await rpc("setSetting", { key: "shareServer", value });
    redraw();
  };
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    e.stopPropagation();
    void save().catch(() => {});
  });
  const entry = plainRow("", "", [field, sheetButton(L("Save"), "small", () => save().catch(() => {})), problem]);
  entry.classList.add("set-custom");
  return [
    plainRow(
      "Sharing server",
      [
        "Share Link in a note's menu encrypts the note on this computer and uploads it to this WebDAV folder. The key stays in the link, so the server cannot read the note.",
        stored === "" ? "No server yet, so notes cannot be shared." : "",
      ],
      [],
      "link",
    ),
    indentBox(entry),
  ];
}

// --- Quick actions ---

export interface QuickAction {
  key: string;
  /** @pageText */
  title: string;
  /** @pageText */
  detail: string;
  glyph: string;
}

/** @pageText */
const kRedactWindows =
  "Image clips: cover passwords, API keys, card numbers, emails, phone numbers and faces with solid boxes, then copy the redacted image. Boxes, not blur, because blur can be reversed. On-device.";
/** @pageText */
const kRedactLinux =
  "Image clips: cover passwords, API keys, card numbers, emails and phone numbers with solid boxes, then copy the redacted image. Boxes, not blur, because blur can be reversed. On-device.";

export const TEXT_ACTIONS: readonly QuickAction[] = [
  { key: "qaSmart", title: "Smart actions", detail: "Auto-detect colours, maths, phone & email and offer a one-tap action.", glyph: "wand-stars" },
  { key: "qaFixSpelling", title: "Fix spelling", detail: "Correct a text clip with the on-device system dictionary, then Copy or Paste it.", glyph: "abc-dotted" },
  { key: "qaQRCode", title: "QR Code", detail: "Show a scannable QR code of the clip's text.", glyph: "qrcode-make" },
  { key: "qaRegexTester", title: "Regex tester", detail: "Try a regular expression against the clip. Matches highlight live.", glyph: "asterisk-circle" },
  { key: "qaCSVViewer", title: "View as table", detail: "Render a CSV/TSV clip as a real table (shown when the clip looks tabular).", glyph: "tablecells" },
  { key: "qaChart", title: "Make a chart", detail: "Draw the numbers in a clip as a chart in a new note (shown when the clip holds numbers).", glyph: "chart" },
  { key: "qaTransform", title: "Transform", detail: "Case, trim, base64, URL-encode, JSON, hashes, sort/dedupe lines.", glyph: "arrow-circlepath" },
  { key: "qaEdit", title: "Edit before paste", detail: "Tweak a clip's text in place, then copy the edited version.", glyph: "pencil" },
  {
    key: "qaTypeOut",
    title: "Type instead of paste",
    detail: "Type the clip into the target app keystroke-by-keystroke, for fields that block Ctrl V (bank sites, VMs, remote desktops). Esc stops it.",
    glyph: "keyboard",
  },
];

export const OTHER_ACTIONS: readonly QuickAction[] = [
  { key: "qaOpenLink", title: "Open Link", detail: "URL clips: open the link in your default browser.", glyph: "link" },
  { key: "qaRevealFinder", title: "Show in folder", detail: "File clips: jump to the file in its folder.", glyph: "folder" },
  { key: "qaSaveImage", title: "Save to Pictures", detail: "Image clips: save the picture in your Pictures folder.", glyph: "square-arrow-down" },
  {
    key: "qaExtractText",
    title: "Copy Text",
    detail: "Image clips: pull out the text with on-device recognition, then select and copy just the part you want.",
    glyph: "text-viewfinder",
  },
  {
    key: "qaDecodeQR",
    title: "Scan QR / barcode",
    detail: "Image clips: decode a QR code or barcode in the image and copy its value (open it if it's a link).",
    glyph: "qrcode",
  },
  {
    key: "qaMarkdown",
    title: "Markdown preview",
    detail: "Text clips: render a markdown clip as formatted text, with headings, lists, code and emphasis. Shown only on clips that read as markdown.",
    glyph: "doc-richtext",
  },
  { key: "qaRedact", title: "Redact", detail: kRedactWindows, glyph: "eye-slash" },
];

export async function actionsPage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const [info, spelling] = await Promise.all([appInfo().catch(() => null), spellingAvailable().catch(() => false)]);
  /** @pageText */
  const blocked = (key: string): string | null => {
    if (key === "qaFixSpelling" && !spelling) return "No spell checker for your language on this computer.";
    if (key === "qaTypeOut" && info?.session === "wayland") return "Wayland desktops take no typing from apps.";
    return null;
  };
  const row = (action: QuickAction): HTMLElement => {
    const reason = blocked(action.key);
    const detail = action.key === "qaRedact" && platform() === "linux" ? kRedactLinux : action.detail;
    const on = reason === null && settings[action.key] !== false;
    return toggle(redraw, action.title, reason ? [detail, reason] : detail, on, (v) => writeSwitch(action.key, v), { disabled: reason !== null, glyph: action.glyph });
  };
  return [
    groupTitle("Button order"),
    setExplain(
      "To reorder the action buttons, press Ctrl K on a clip in the picker and simply drag the buttons around. The order sticks everywhere. Buttons that are off, or don't apply to a clip, skip their turn.",
    ),
    toggle(
      redraw,
      "Always show quick actions",
      "Keep each clip's quick-action icons visible in the footer, not just on hover.",
      readSwitch(settings, "alwaysShowCardActions", false),
      (v) => writeSwitch("alwaysShowCardActions", v),
      { glyph: "eye" },
    ),
    groupTitle("Text clips"),
    ...TEXT_ACTIONS.map(row),
    groupTitle("Links, files & images"),
    ...OTHER_ACTIONS.map(row),
  ];
}

// --- About ---

/** The system's name in the bug report. */
export function systemName(info: AppInfo | null): string {
  if (!info) return "system";
  return info.os === "windows" ? "Windows" : info.os === "linux" ? "Linux" : info.os;
}

/** A mail link to the maker with the subject and body encoded. */
export function mailLink(subject: string, body: string): string {
  return `mailto:${kFeedbackAddress}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function bugReportLink(info: AppInfo | null): string {
  const version = info ? `v${info.version}` : "preview";
  return mailLink("Quillfern: Bug Report", `What happened, and what did you expect?\n\n\nQuillfern ${version} on ${systemName(info)}\n`);
}

/**
 * @param name @pageText
 * @param detail @pageText
 */
function tile(glyph: string, name: string, detail: string, open: () => unknown): HTMLElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "set-tile";
  button.innerHTML = icon(glyph);
  const words = document.createElement("span");
  words.className = "set-tile-words";
  const title = document.createElement("span");
  title.className = "set-tile-name";
  title.textContent = name;
  const line = document.createElement("span");
  line.className = "set-tile-detail";
  line.textContent = detail;
  words.append(title, line);
  button.append(words);
  button.addEventListener("click", () => void open());
  return button;
}

function tiles(...items: HTMLElement[]): HTMLElement {
  const box = document.createElement("div");
  box.className = "set-tiles";
  box.append(...items);
  return box;
}

export async function aboutPage({ redraw }: PageContext): Promise<HTMLElement[]> {
  const [info, status] = await Promise.all([appInfo().catch(() => null), rpc<UpdateStatus>("updateStatus").catch(() => null)]);
  const version = document.createElement("span");
  version.className = "set-fact";
  version.textContent = info ? Lf("v%@", info.version) : L("Preview");
  const out: HTMLElement[] = [groupTitle("Quillfern"), plainRow("Version", "", [version])];
  if (status?.current) {
    out.push(groupTitle("Updates"));
    out.push(
      toggle(
        redraw,
        "Check for updates",
        "Once a day Quillfern reads the newest version number from its web site. No clips or settings are sent.",
        status.on,
        (v) => rpc("setSetting", { key: "checkUpdates", value: v }),
      ),
    );
    const buttons: Node[] = [
      sheetButton(L("Check now"), "", async (button) => {
        button.disabled = true;
        await rpc("checkForUpdates").catch(() => {});
        redraw();
      }),
    ];
    const latest = status.latest;
    if (latest) buttons.push(sheetButton(L("Download"), "primary", () => openUrl(latest.url)));
    const checked = status.checkedAt === null ? "" : Lf("Last checked %@", new Date(status.checkedAt).toLocaleString());
    const line = plainRow("", ["", checked], buttons, "arrow-circlepath");
    line.querySelector(".set-label")!.textContent = updateLine(status);
    out.push(line);
  }
  out.push(
    groupTitle("Feedback"),
    tiles(
      tile("lightbulb", L("Suggest a feature"), L("Opens a new email in your mail app"), () =>
        openUrl(mailLink("Quillfern: Feature Request", "What would you like Quillfern to do?\n")),
      ),
      tile("bolt", L("Report a bug"), Lf("Opens an email with your app and %@ versions filled in", info ? systemName(info) : L("system")), () => openUrl(bugReportLink(info))),
    ),
    groupTitle("Links"),
    tiles(
      tile("link", L("Website"), new URL(kWebsite).host, () => openUrl(kWebsite)),
      tile("lock-fill", L("Privacy policy"), L("What Quillfern keeps, and where"), () => openUrl(`${kWebsite}/windows-and-linux/privacy`)),
      tile("doc", L("Terms"), L("The terms of use"), () => openUrl(`${kWebsite}/windows-and-linux/terms`)),
    ),
  );
  return out;
}

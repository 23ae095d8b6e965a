// SPDX-License-Identifier: MIT
// The first-run walkthrough: two pages in the drawer's panel. However it
// closes, it marks itself shown, so it never comes back.
import { el } from "../kit/dom";
import { rpc } from "../kit/bridge";
import { L, Lf } from "../kit/l10n";
import { closePanel, frame, onClose, own } from "../kit/panel";
import { keycaps } from "../kit/shortcuts";

export interface Page {
  title: string;
  text: string;
  /** The forward button's words. */
  cta: string;
  keys: string[];
}

/** The two pages for the open shortcut's combo (or none), the direct-paste flag and a Wayland session. */
export function welcomePages(open: string | null, direct: boolean, wayland: boolean): Page[] {
  const keys = open ? keycaps(open) : [];
  const shortcut = keys.length > 0 ? keys.join(" ") : L("the shortcut in Settings");
  let second = direct
    ? L("Press Return on a clip to paste it into the app you were using. Prefer to paste yourself? Turn off Paste to the app in front in Settings > General, and Return only copies.")
    : L("Press Return on a clip to copy it, then Ctrl V to paste into any app. That’s it: no permissions, no setup.");
  if (wayland) second += " " + L("On Wayland, Quillfern sees copies made in apps that run on X11 (XWayland).");
  return [
    {
      title: L("Welcome to Quillfern"),
      text: Lf("Everything you copy (text, links, images, files) is saved and searchable. Press %@ in any app to pop it up, type to search, and Return to paste a clip.", shortcut),
      cta: L("Next"),
      keys: [],
    },
    {
      title: direct ? L("Paste in one key") : L("Paste in two keys"),
      text: second,
      cta: L("Get started"),
      keys,
    },
  ];
}

async function openCombo(): Promise<string | null> {
  try {
    const list = await rpc<unknown>("hotkeys");
    const entry = Array.isArray(list) ? list.find((item) => item && item.action === "open") : undefined;
    return entry && typeof entry.combo === "string" && entry.combo !== "off" ? entry.combo : null;
  } catch {
    return null;
  }
}

/** Shows the walkthrough; `done` runs once it closes, however it closes. */
export async function openWelcome(direct: boolean, wayland: boolean, done: () => void): Promise<void> {
  const pages = welcomePages(await openCombo(), direct, wayland);
  const { box, body } = frame(L("Welcome"));
  box.classList.add("welcome-panel");
  box.querySelector(".panel-head")?.remove();

  const logo = el("img", "welcome-logo");
  logo.src = "assets/logo.png";
  logo.alt = "";
  const title = el("h2", "welcome-title");
  const text = el("p", "welcome-text");
  const caps = el("div", "welcome-keys");
  const dots = el("div", "welcome-dots");
  const buttons = el("div", "welcome-buttons");
  const skip = el("button", "sheet-button quiet");
  skip.type = "button";
  skip.textContent = L("Skip");
  const back = el("button", "sheet-button");
  back.type = "button";
  back.textContent = L("Back");
  const forward = el("button", "sheet-button primary");
  forward.type = "button";
  buttons.append(skip, back, forward);
  body.append(logo, title, text, caps, dots, buttons);

  let at = 0;
  const show = () => {
    const page = pages[at];
    title.textContent = page.title;
    text.textContent = page.text;
    caps.replaceChildren(
      ...page.keys.map((key) => {
        const cap = el("kbd", "keycap");
        cap.textContent = key;
        return cap;
      }),
    );
    caps.hidden = page.keys.length === 0;
    dots.replaceChildren(...pages.map((_, i) => el("span", i === at ? "welcome-dot on" : "welcome-dot")));
    back.hidden = at === 0;
    forward.textContent = page.cta;
    forward.focus();
  };
  const onward = () => {
    if (at < pages.length - 1) {
      at += 1;
      show();
    } else {
      closePanel();
    }
  };
  const backward = () => {
    if (at > 0) {
      at -= 1;
      show();
    }
  };
  skip.addEventListener("click", () => closePanel());
  back.addEventListener("click", backward);
  forward.addEventListener("click", onward);
  own((press) => {
    if (press.key === "Enter" || press.key === "ArrowRight") {
      press.preventDefault();
      onward();
    } else if (press.key === "ArrowLeft") {
      press.preventDefault();
      backward();
    }
  });
  onClose(() => {
    rpc("setSetting", { key: "onboardingShown", value: true }).catch(() => {});
    done();
  });
  show();
}

// SPDX-License-Identifier: MIT
// The drawer's look from its copy of the settings: theme, backdrop, density,
// text size, corners, hover and the frame's own look classes.
import { readHover, paintHover } from "../kit/hover";
import { applyTheme, isDark } from "../kit/themes";
import { settings } from "./base/state";

/** The text sizes' scales; a size not here is 1. */
const kTextScales: Record<string, number> = { compact: 0.92, regular: 1, large: 1.12, xlarge: 1.25 };

export function drawerElement(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".drawer");
}

/** Applies the theme, backdrop, density, text size, corners and the drawer's own look classes. */
export function paintLook(): void {
  const look = applyTheme(settings.appTheme, settings.appearance, {
    effect: settings.drawerBackgroundEffect,
    tint: settings.drawerBackgroundTint,
  });
  const root = document.documentElement;
  root.dataset.density = settings.density;
  const scale = Object.hasOwn(kTextScales, settings.textSize) ? kTextScales[settings.textSize] : 1;
  root.style.setProperty("--text-scale", String(scale));
  const corners = typeof settings.cardCorners === "number" && Number.isFinite(settings.cardCorners) ? settings.cardCorners : 0;
  root.style.setProperty("--card-radius", `${corners}px`);
  const frame = drawerElement();
  frame?.classList.toggle("toolbar-hidden", !settings.showToolbar);
  frame?.classList.toggle("always-actions", settings.alwaysShowCardActions);
  frame?.classList.toggle("image-fill", settings.imageFit === "fill");
  paintHover(readHover(settings.hover), look?.dark ?? isDark(settings.appearance));
}

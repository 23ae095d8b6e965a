// SPDX-License-Identifier: MIT
// The window's theme colours for the host's drawings (charts, flowcharts,
// diagrams), read from the style tokens as "#rrggbb".

export interface PictureColors {
  accent: string;
  canvas: string;
  text: string;
  secondary: string;
  hairline: string;
  backdrop: string;
  dark: boolean;
}

function hex2(n: number): string {
  return Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, "0");
}

/** A token's colour: set as a hidden probe's colour and read back computed, alpha dropped. */
function tokenColor(probe: HTMLElement, token: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(token).trim();
  probe.style.color = "#000000";
  if (value) probe.style.color = value;
  const numbers = (getComputedStyle(probe).color.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
  while (numbers.length < 3) numbers.push(0);
  return `#${numbers.map(hex2).join("")}`;
}

export function pictureColors(): PictureColors {
  const probe = document.createElement("span");
  probe.style.display = "none";
  document.body.append(probe);
  const canvas = tokenColor(probe, "--bg");
  const colors: PictureColors = {
    accent: tokenColor(probe, "--accent"),
    canvas,
    text: tokenColor(probe, "--text"),
    secondary: tokenColor(probe, "--text-2"),
    hairline: tokenColor(probe, "--hairline"),
    backdrop: canvas,
    dark: document.documentElement.dataset.appearance === "dark",
  };
  probe.remove();
  return colors;
}

// SPDX-License-Identifier: MIT
// The drawer page's entry. Outside the app the drawer sits over a backdrop
// of its own, so the page can be judged in a plain browser.
import { inApp } from "./bridge";

if (!inApp()) document.body.classList.add("preview-page");

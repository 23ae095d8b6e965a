// SPDX-License-Identifier: MIT
// The builders of the Settings pages, by page id. A page without a builder
// here is not built yet: the sheet shows its title and subtitle alone.
import { backupPage } from "./backup";
import { aboutPage, actionsPage, generalPage } from "./general";
import type { PageBuilder } from "./kit";
import { hoverPage, lookPage } from "./look";
import { privacyPage } from "./privacy";
import { storagePage } from "./storage";
import { shortcutsPage } from "./shortcuts";
import { rulesPage } from "./rules";
import { sessionsPage, statsPage } from "./stats";

export type { PageBuilder } from "./kit";

export const BUILDERS: Partial<Record<string, PageBuilder>> = {
  general: generalPage,
  actions: actionsPage,
  privacy: privacyPage,
  history: storagePage,
  backups: backupPage,
  rules: rulesPage,
  stats: statsPage,
  sessions: sessionsPage,
  about: aboutPage,
  look: lookPage,
  hover: hoverPage,
  shortcuts: shortcutsPage,
};

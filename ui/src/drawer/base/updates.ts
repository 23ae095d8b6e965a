// SPDX-License-Identifier: MIT
// The words of the update check: Settings > About's update line and the
// newer version the header announces.
import { Lf, L } from "../../kit/l10n";

/** The host's `updateStatus` answer. */
export interface UpdateStatus {
  on: boolean;
  current: string | null;
  latest: { version: string; url: string } | null;
  checkedAt: number | null;
  failed: boolean;
  dismissed: string | null;
}

/** The update line; a newer version known stays announced after a later failed check. */
export function updateLine(status: UpdateStatus): string {
  if (status.latest) return Lf("Version %@ is available", status.latest.version);
  if (status.failed) return L("Couldn't check for updates");
  if (status.checkedAt === null) return L("Not checked yet");
  return Lf("Quillfern %@ is up to date", status.current ?? "");
}

/** The newer version for the header, unless the user hid that very version. */
export function headerUpdate(status: UpdateStatus | null): { version: string; url: string } | null {
  if (!status || !status.latest || status.latest.version === status.dismissed) return null;
  return status.latest;
}

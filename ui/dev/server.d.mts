// SPDX-License-Identifier: MIT
// Types of the preview server for the TypeScript tests that start it.
export interface PreviewServer {
  url: string;
  port: number;
  /** What every request must carry: the cookie `tokenName` or the header x-preview-token. */
  token: string;
  tokenName: string;
  dataDir: string;
  /** How many pages hold an open /events stream. */
  eventStreams(): number;
  close(): Promise<void>;
}
export interface PreviewOptions {
  port?: number;
  hostBin?: string;
  dataDir?: string;
  log?: (line: string) => void;
}
export const defaultHostBin: string;
export function startPreviewServer(options?: PreviewOptions): Promise<PreviewServer>;
export function noteImageType(name: string): string;
export function itemFileName(name: string): string | null;
export function validNoteName(name: string): boolean;

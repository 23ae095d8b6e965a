// SPDX-License-Identifier: MIT
// The template library and the snippet files menu as one script for the
// browser tests, on `globalThis.qfSnippetPanels`, so a test page can open them.
import { snippetFilesMenu } from "../../src/drawer/snippets/snippets.ts";
import { openTemplates } from "../../src/drawer/snippets/templates.ts";

const panels = { openTemplates, snippetFilesMenu };
(globalThis as unknown as { qfSnippetPanels: typeof panels }).qfSnippetPanels = panels;

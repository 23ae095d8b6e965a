// SPDX-License-Identifier: MIT
// The English a window still shows in another language: what the browser
// sweeps compare. A view is read in English, then in the other language; a
// text or tooltip that reads the same in both is English left behind, and so
// is one translated only in part, which keeps a word of the view's English
// ("2 von 9 filled"); less what the language's table keeps on purpose.
import { existsSync, readFileSync } from "node:fs";

import { englishWordsLeft, keptWords, kSameWords } from "../../tools/l10n-words.ts";

export function table(code: string): Record<string, string> {
  return JSON.parse(readFileSync(new URL(`../../l10n/${code}.json`, import.meta.url), "utf8")) as Record<string, string>;
}

function keptList(code: string): Record<string, string> {
  const path = new URL(`../../l10n/kept/${code}.json`, import.meta.url);
  return existsSync(path) ? (JSON.parse(readFileSync(path, "utf8")) as Record<string, string>) : {};
}

/**
 * Texts that read the same in every language: a size with its unit symbol,
 * a web address's host, a version, a time in UTC, and the app the tests'
 * copies came from.
 */
const kSameEverywhere = [/^\d[\d.,]*\s?(B|KB|MB|GB)$/, /^[\w-]+(\.[\w-]+)+$/, /^v?\d+(\.\d+)+$/, /^\d{4}-\d\d-\d\d \d\d:\d\d UTC$/, /^Firefox$/];

/**
 * The English texts of a view still shown, unchanged, in `code`, and the
 * texts shown translated only in part (with the English words they keep);
 * minus what its table keeps as English on purpose. `own` and `kept` stand
 * in for the language's table and kept list.
 */
export function englishLeft(
  english: readonly string[],
  translated: readonly string[],
  code: string,
  own: Record<string, string> = table(code),
  kept: Record<string, string> = keptList(code),
): string[] {
  const keptPatterns = Object.keys(own)
    .filter((key) => key.includes("%@") && own[key] === key)
    .map((key) => new RegExp("^" + key.split("%@").map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".+?") + "$", "su"));
  // A line joined with middle dots is compared part by part, as the lookup translates it.
  const parts = (texts: readonly string[]): string[] => texts.flatMap((text) => text.split(/\s*·\s*/)).filter((part) => /\p{L}/u.test(part));
  const englishParts = new Set(parts(english));
  const shownParts = new Set(parts(translated));
  const same = { ...kSameWords[code], ...keptWords(kept) };
  // A count written beside a kept or shared word ("1 clip" where "clip" stays) is kept too; so are key names.
  const keptWordsOnly = (text: string): boolean =>
    text
      .split(/[\s\d.,:()+×%/-]+/)
      .filter(Boolean)
      .every((word) => own[word] === word || Object.hasOwn(same, word.toLowerCase()) || /^(Ctrl|Alt|Shift|Esc|Tab|Enter|Return|Space|F\d+|[A-Z])$/.test(word));
  const unchanged = [...englishParts].filter(
    (text) => shownParts.has(text) && own[text] !== text && !keptWordsOnly(text) && ![...keptPatterns, ...kSameEverywhere].some((same) => same.test(text)),
  );
  const partly = [...shownParts]
    .filter((text) => !englishParts.has(text))
    .flatMap((text) => {
      const left = englishWordsLeft([...englishParts], text, same);
      return left.length > 0 ? [`${text} (keeps ${left.join(", ")})`] : [];
    });
  return [...unchanged, ...partly];
}

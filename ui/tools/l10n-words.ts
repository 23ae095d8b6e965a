// SPDX-License-Identifier: MIT
// English words left inside a translation: the check that finds a text
// translated only in part ("2 von 9 filled", "Your Textbausteine"), for the
// tables (a key against its value) and for the pages (what a view shows in
// English against what it shows in another language).
//
// A word of the English counts when the translation holds it too, as a whole
// word in any case, unless it cannot be a word left behind:
// - it sits in a placeholder, in quotes (a name: „Work“, 「Code」) or in a
//   token that is code or an address (type:link, utm_source, https://, X11);
// - it is an abbreviation (all capitals: JSON, PIN) or a brand written with
//   an inner capital (WebDAV, TextExpander);
// - it is a name that every language writes as English does (`kNames`);
// - or the language has the same word (`kSameWords`, each with its reason).

/** Names every language writes as English does, by what they are. */
const kNameGroups: Record<string, string[]> = {
  "the app and the systems it runs on": ["Quillfern", "Windows", "Hello", "Linux", "GNOME", "Shell", "Wayland"],
  "the key caps, printed so on the keyboard": ["Ctrl", "Alt", "Shift", "Esc", "esc", "Tab", "Space", "space", "Delete", "Return", "Enter", "Super"],
  "other programs and services named as examples or sources": ["Firefox", "Slack", "Mail", "Raycast", "Visual", "Studio", "Code", "Snipping", "Tool", "Tesseract", "Mermaid", "Markdown", "markdown"],
  "the labels the ready-made rules make, which keep their names like every label": ["Links", "Code"],
  "program, package, parameter and folder names, typed or seen as they are": ["tesseract", "ocr", "scrypt", "fbclid", "Screenshots", "Screencasts", "Pictures", "Users"],
};

/** Written with the case they have here: "Links" is a label's name, "links" a word. */
export const kNames: ReadonlySet<string> = new Set(Object.values(kNameGroups).flat());

/**
 * Per language: English words that are words of that language too, by why;
 * a translation may hold them. The words of the texts a language's kept list
 * keeps whole count as well.
 */
const kSameWordGroups: Readonly<Record<string, Readonly<Record<string, string[]>>>> = {
  de: {
    "German words spelt as the English ones": ["in", "so", "hand", "block", "private", "export", "filter", "team", "tester", "minute", "max", "min", "cyan", "system"],
    "computing words German takes over as they are": [
      "app", "apps", "clip", "computer", "label", "browser", "popup", "chips", "tabs", "hashes", "tracking", "ticket", "review", "reviews",
      "commit", "terminals", "cyber", "codes", "hover", "desktop", "desktops", "domain", "barcode", "server", "download", "regex", "web",
      "token", "tokens", "tray",
    ],
  },
  es: {
    "Spanish words spelt as the English ones": ["personal", "postal", "regular", "solar", "tabular", "visible", "panel", "copies"],
    "computing words Spanish takes over as they are": ["chats", "chips", "commit", "emoji", "hashes", "megabytes", "script", "token", "tokens", "web"],
  },
  fr: {
    "French words spelt as the English ones": [
      "action", "animations", "badges", "branches", "capture", "clients", "condition", "contact", "copies", "dates", "double", "effort",
      "expression", "extension", "fine", "menu", "menus", "message", "mode", "page", "pages", "palette", "phrases", "pixels", "place",
      "retire", "routine", "second", "services", "session", "sites", "six", "source", "standard", "suggestions", "table", "violet", "visible",
      "max", "cyan", "codes", "or", "secrets",
    ],
    "computing words French takes over as they are": ["bug", "chats", "commit", "cyber", "mail", "scannable", "script", "ticket", "web"],
  },
  it: {
    "Italian words spelt as the English ones": ["in", "fine", "aurora", "lime", "palette", "routine", "standard"],
    "computing words Italian takes over as they are": [
      "browser", "bug", "commit", "computer", "cyber", "desktop", "download", "help", "input", "output", "menu", "open", "source",
      "passphrase", "popup", "privacy", "private", "query", "regex", "screenshot", "script", "server", "tag", "team", "tester", "ticket",
      "timestamp", "token", "web",
    ],
  },
  ja: { "Japanese writes Web in Latin letters": ["web"] },
  nl: {
    "Dutch words spelt as the English ones": ["in", "is", "hand", "extra", "over", "of", "later", "letter", "open", "stop", "term", "tip", "tips", "camera", "routine", "violet", "max", "spelling", "scan", "team"],
    "computing words Dutch takes over as they are": [
      "apps", "browser", "bug", "chips", "codes", "computer", "editors", "filters", "hashes", "item", "mail", "megabytes", "menu", "pixels",
      "pop", "preview", "regex", "review", "reviews", "script", "server", "tag", "terminals", "tester", "ticket", "token", "tokens",
    ],
  },
  pl: {
    "Polish words spelt as the English ones": ["do", "to", "same", "open", "source"],
    "computing words Polish takes over as they are": ["menu", "panel", "program", "separator", "system", "tag", "tester", "token"],
  },
  "pt-BR": {
    "Portuguese words spelt as the English ones": ["as", "no", "use", "aurora", "compare", "force", "postal", "regular", "solar", "sites"],
    "computing words Brazilian Portuguese takes over as they are": [
      "backups", "bug", "chats", "chips", "code", "codes", "commit", "download", "emoji", "hashes", "mail", "megabytes", "menu", "menus",
      "item", "pixels", "regex", "script", "tag", "token", "tokens", "web",
    ],
  },
  sv: {
    "Swedish words spelt as the English ones": ["in", "under", "hand", "block", "extra", "data", "disk", "lime", "team", "tips", "cyan"],
    "computing words Swedish takes over as they are": ["chips", "panel", "popup", "program", "regex", "server", "token"],
  },
  tr: {
    "Turkish words spelt as English ones (not: a note)": ["not", "panel", "program"],
    "computing words Turkish takes over as they are": ["commit", "web"],
  },
  "zh-Hans": { "Chinese writes Web in Latin letters": ["web"] },
  "zh-Hant": { "Chinese writes Web in Latin letters": ["web"] },
};

/** Per language: each word it shares with English, with why. */
export const kSameWords: Readonly<Record<string, Readonly<Record<string, string>>>> = Object.fromEntries(
  Object.entries(kSameWordGroups).map(([code, groups]) => [code, Object.fromEntries(Object.entries(groups).flatMap(([why, words]) => words.map((word) => [word, why])))]),
);

/** The words a kept list's texts hold: a text kept whole in English is made of words the language shares. */
export function keptWords(kept: Readonly<Record<string, string>>): Record<string, string> {
  return Object.fromEntries(Object.entries(kept).flatMap(([key, why]) => (key.match(/[A-Za-z]+/g) ?? []).map((word) => [word.toLowerCase(), why])));
}

const kPlaceholder = /%(?:\d+\$)?@/g;
/** Quoted spans: a name, a label or an example the text cites as it is. */
const kQuoted = /“[^”]*”|"[^"]*"|«[^»]*»|„[^“”]*[“”]|‘[^’]*’|「[^」]*」|『[^』]*』|‚[^‘’]*[‘’]/g;
/** A token that is code, an address, a path or a number with letters: it holds a digit, one of _ : / \ @ = # or a dot before a letter (.zip, e.g.). */
const kCodeToken = /\S*(?:[\d_:/\\@=#]|\.\p{L})\S*/gu;

/** The words of a text that can be English left behind, lower-cased. */
function wordsOf(text: string): string[] {
  const plain = text.replace(kPlaceholder, " ").replace(kQuoted, " ").replace(kCodeToken, " ");
  // A word is a run of Latin letters: "件のsnippets" holds one, "Fächer" none that is English.
  return (plain.match(/\p{Script=Latin}+(?:['’]\p{Script=Latin}+)?/gu) ?? [])
    .filter((word) => /^[A-Za-z'’]+$/.test(word) && word.length >= 2 && !/^[A-Z]+$/.test(word) && !/^.+[A-Z]/.test(word) && !kNames.has(word))
    .map((word) => word.toLowerCase());
}

/**
 * The words of `english` (one text, or every text of a view) that
 * `translated` still holds, less the language's own `same` words; in the
 * order `translated` holds them.
 */
export function englishWordsLeft(english: string | readonly string[], translated: string, same: Readonly<Record<string, string>> = {}): string[] {
  const source = new Set((typeof english === "string" ? [english] : english).flatMap(wordsOf));
  const own = new Set(Object.keys(same).map((word) => word.toLowerCase()));
  return [...new Set(wordsOf(translated).filter((word) => source.has(word) && !own.has(word)))];
}

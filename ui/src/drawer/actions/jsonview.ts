// SPDX-License-Identifier: MIT
// A JSON clip laid out for a card or Peek, its tokens coloured. A preview is
// the clip's first 120 characters, often cut inside a value: what does not
// parse is still laid out token by token, an open string being one token.

/** What draws one token's text: plain text by default, the search marks in the drawer. */
export type Mark = (text: string) => Node;

type TokenKind = "string" | "number" | "literal" | "punct" | "space" | "other";

interface Token {
  kind: TokenKind;
  text: string;
}

// In order of trial. A string may be cut off before its closing quote.
const kTokenRules: [TokenKind, RegExp][] = [
  ["string", /"(?:[^"\\\n]|\\.)*"?/y],
  ["number", /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y],
  ["literal", /(?:true|false|null)\b/y],
  ["punct", /[{}[\],:]/y],
  ["space", /\s+/y],
  ["other", /[^\s"{}[\],:]+/y],
];

const kIndent = "  ";

function tokens(text: string): Token[] {
  const out: Token[] = [];
  let at = 0;
  while (at < text.length) {
    let matched = false;
    for (const [kind, rule] of kTokenRules) {
      rule.lastIndex = at;
      const m = rule.exec(text);
      if (m && m[0].length > 0) {
        out.push({ kind, text: m[0] });
        at += m[0].length;
        matched = true;
        break;
      }
    }
    // A lone backslash or other stray character: one token of its own.
    if (!matched) out.push({ kind: "other", text: text[at++] });
  }
  return out;
}

function writeValue(value: unknown, depth: number): string {
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "null";
  const inner = kIndent.repeat(depth + 1);
  const outer = kIndent.repeat(depth);
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return "[\n" + value.map((item) => inner + writeValue(item, depth + 1)).join(",\n") + "\n" + outer + "]";
  }
  // Code-unit order, as Array.prototype.sort compares strings.
  const keys = Object.keys(value).sort();
  if (keys.length === 0) return "{}";
  const record = value as Record<string, unknown>;
  return "{\n" + keys.map((key) => inner + JSON.stringify(key) + " : " + writeValue(record[key], depth + 1)).join(",\n") + "\n" + outer + "}";
}

function layTokens(text: string): string {
  let depth = 0;
  let out = "";
  for (const token of tokens(text)) {
    if (token.kind === "space") continue;
    switch (token.text) {
      case "{":
      case "[":
        depth += 1;
        out += token.text + "\n" + kIndent.repeat(depth);
        break;
      case "}":
      case "]":
        depth = Math.max(0, depth - 1);
        out += "\n" + kIndent.repeat(depth) + token.text;
        break;
      case ",":
        out += ",\n" + kIndent.repeat(depth);
        break;
      case ":":
        out += " : ";
        break;
      default:
        out += token.text;
    }
  }
  return out;
}

/** The text laid out: a whole object or array written with sorted keys; anything else token by token. */
export function prettyJSON(text: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return layTokens(text);
  }
  return parsed !== null && typeof parsed === "object" ? writeValue(parsed, 0) : layTokens(text);
}

const plain: Mark = (text) => document.createTextNode(text);

/** A token as the card colours it: its class (`tk-key`, `tk-str`, `tk-num`, `tk-kw`) or null for bare text. */
export interface Coloured {
  cls: string | null;
  text: string;
}

/** The text split into the layout's tokens, each with its colour class. */
export function jsonTokens(text: string): Coloured[] {
  const list = tokens(text);
  return list.map((token, i) => {
    let cls: string | null = null;
    if (token.kind === "string") {
      let next = i + 1;
      while (next < list.length && list[next].kind === "space") next++;
      cls = list[next]?.text === ":" ? "tk-key" : "tk-str";
    } else if (/^-?\d/.test(token.text)) {
      cls = "tk-num";
    } else if (token.kind === "literal") {
      cls = "tk-kw";
    }
    return { cls, text: token.text };
  });
}

/** The text's tokens, keys, strings, numbers and literals each in a span of its colour class. */
export function jsonFragment(text: string, mark: Mark = plain): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const token of jsonTokens(text)) {
    if (token.cls === null) {
      fragment.append(mark(token.text));
      continue;
    }
    const span = document.createElement("span");
    span.className = token.cls;
    span.append(mark(token.text));
    fragment.append(span);
  }
  return fragment;
}

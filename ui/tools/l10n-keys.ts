// SPDX-License-Identifier: MIT
// The key set of the translation tables, and the check of the tables.
//
// `extractKeys` collects every English text the pages and the shell's
// notices show, the way each reaches the screen:
//
// - The page documents (index.html, palette.html, notes.html): every text in
//   the body and every `title`, `placeholder`, `aria-label` and `alt`, minus
//   what the live translation skips (`translate="no"`, scripts, styles, text
//   areas, code).
// - The page scripts (ui/src), through the TypeScript checker: string
//   literals handed to `L` and `Lf`; literals written into the page (to
//   `textContent`, `innerText`, `title`, `placeholder`, `ariaLabel`, `alt`,
//   the four attributes through `setAttribute`, text nodes through
//   `createTextNode`, `append` and their kin); and literals handed to a
//   parameter, record field or constant marked `@pageText` in its doc
//   comment (`/** @pageText */ label: string`, `@param title @pageText`).
//   A template literal with letters in text position is no key: the page
//   looks shown texts up by key only, so it must be written with `Lf` and
//   its pattern (`templatePageTexts` names each one).
//   Through `?:`, `||`, `??` and array literals both sides count.
// - The shell (shell/, the neutral code): literals handed to `localize` and
//   `format_localized`, directly, through a named constant (`kName`), through
//   a parameter of the calling function (its callers' literals count), or
//   through a loop over a constant table (`for (... x : kTable)`); and the
//   English labels of the tray's translatable items (a function returning
//   `std::vector<TranslatableMenuItem>`).
// - The host: the titles of the global shortcuts in its action table, the
//   ready-made rules with their groups, the storage limits' named presets,
//   a sitting's unknown app, the Vault's rules and sentences and the Peek
//   panel's facts, which the pages show as the host gives them.
//
// Keys are trimmed (both lookups trim before they look up) and hold a letter.
//
// `checkTables` proves that every table in ui/l10n/ has exactly those keys,
// string values, and placeholders that match: a translation of a key with n
// `%@` uses each value 1..n exactly as a set (plain `%@` in order, `%k$@` by
// number), and a key without values has none. No value is empty, and none
// equals its English key unless ui/l10n/kept/<code>.json lists that key with
// the reason it stays (a name, a file format...). The kept list is checked
// too: each entry names a key whose value really is the English one, so the
// list cannot go stale and hide an untranslated text. No value is translated
// only in part either: it keeps no word of its English but names, code and
// the words its language shares with English (l10n-words.ts).
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import ts from "typescript";

import { LANGUAGES } from "../src/kit/l10n.ts";
import { englishWordsLeft, keptWords, kSameWords } from "./l10n-words.ts";

export const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const repoRoot = resolve(uiRoot, "..");
export const keysPath = join(uiRoot, "l10n", "keys.json");

const kPages = ["index.html", "palette.html", "notes.html"];
const kLetter = /\p{L}/u;

function keep(found: Set<string>, text: string): void {
  const trimmed = text.trim();
  if (trimmed !== "" && kLetter.test(trimmed)) found.add(trimmed);
}

// --- The page documents ---

const kVoid = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);
const kTextSkipped = new Set(["script", "style", "textarea", "code", "pre"]);
const kAttributes = new Set(["title", "placeholder", "aria-label", "alt"]);
const kEntities: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === "#") return String.fromCodePoint(name[1].toLowerCase() === "x" ? parseInt(name.slice(2), 16) : Number(name.slice(1)));
    return kEntities[name.toLowerCase()] ?? whole;
  });
}

function attributesOf(source: string): Map<string, string> {
  const attributes = new Map<string, string>();
  for (const m of source.matchAll(/([^\s=/>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
    attributes.set(m[1].toLowerCase(), decodeEntities(m[2] ?? m[3] ?? m[4] ?? ""));
  }
  return attributes;
}

/** The texts of one page document's body, as the live translation would see them. */
export function htmlTexts(html: string, found = new Set<string>()): Set<string> {
  interface Open {
    tag: string;
    all: boolean;
    text: boolean;
  }
  const stack: Open[] = [{ tag: "#root", all: false, text: false }];
  let inBody = false;
  const token = /<!--[\s\S]*?-->|<!doctype[^>]*>|<(\/?)([a-zA-Z][\w-]*)([^>]*?)(\/?)>|([^<]+)/gi;
  for (const m of html.matchAll(token)) {
    const top = stack[stack.length - 1];
    if (m[5] !== undefined) {
      if (inBody && !top.all && !top.text) keep(found, decodeEntities(m[5]));
      continue;
    }
    if (m[2] === undefined) continue;
    const tag = m[2].toLowerCase();
    if (m[1] === "/") {
      const at = stack.map((o) => o.tag).lastIndexOf(tag);
      if (at > 0) stack.length = at;
      if (tag === "body") inBody = false;
      continue;
    }
    if (tag === "body") inBody = true;
    const attributes = attributesOf(m[3]);
    const marked = attributes.get("translate");
    const all = marked === undefined ? top.all : marked === "no";
    const text = top.text || kTextSkipped.has(tag) || attributes.get("contenteditable") === "true";
    if (inBody && !all) for (const [name, value] of attributes) if (kAttributes.has(name)) keep(found, value);
    if (!kVoid.has(tag) && m[4] !== "/") stack.push({ tag, all, text });
  }
  return found;
}

// --- The page scripts ---

const kTextProperties = new Set(["textContent", "innerText", "title", "placeholder", "ariaLabel", "alt"]);
const kTextNodeCalls = new Set(["createTextNode", "append", "prepend", "replaceChildren", "before", "after", "replaceWith"]);
const kMarker = "pageText";

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return entry.name.endsWith(".ts") && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

function hasMarker(node: ts.Node): boolean {
  if (ts.getJSDocTags(node).some((tag) => tag.tagName.text === kMarker)) return true;
  // TypeScript attaches no doc comment to a member of an inline type literal
  // (`{ /** @pageText */ label: string }[]`); its leading comment still counts.
  const trivia = node.getSourceFile().text.slice(node.pos, node.getStart());
  return new RegExp(`/\\*\\*[^]*?@${kMarker}\\b[^]*?\\*/`).test(trivia);
}

/** True when the function's doc comment marks parameter `name` as a page text (`@param name @pageText`). */
function parameterMarked(param: ts.ParameterDeclaration): boolean {
  const fn = param.parent;
  const name = param.name.getText();
  const docs = ts.getJSDocCommentsAndTags(fn).map((doc) => doc.getFullText());
  const statement = ts.isVariableDeclaration(fn.parent) ? fn.parent.parent.parent : undefined;
  if (statement) docs.push(...ts.getJSDocCommentsAndTags(statement).map((doc) => doc.getFullText()));
  const pattern = new RegExp(`@param\\s+(?:\\{[^}]*\\}\\s*)?${name}\\b[^\\n]*@${kMarker}\\b`);
  return docs.some((doc) => pattern.test(doc));
}

function calleeName(call: ts.CallExpression | ts.NewExpression): string | undefined {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return undefined;
}

function isText(node: ts.Node): node is ts.StringLiteral | ts.NoSubstitutionTemplateLiteral | ts.TemplateExpression {
  return ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateExpression(node);
}

/** The key a literal makes: its text, or for a template its pattern with one `%@` per substitution. */
function keyOf(node: ts.StringLiteral | ts.NoSubstitutionTemplateLiteral | ts.TemplateExpression): string | null {
  if (!ts.isTemplateExpression(node)) return node.text;
  const literal = node.head.text + node.templateSpans.map((span) => span.literal.text).join("");
  if (!kLetter.test(literal)) return null;
  return node.head.text + node.templateSpans.map((span) => "%@" + span.literal.text).join("");
}

/** The expression a literal's value flows out of: through parentheses, `?:`, `||`, `??`, casts and array literals. */
function outermost(node: ts.Expression): ts.Expression {
  let at: ts.Expression = node;
  for (;;) {
    const parent = at.parent;
    if (ts.isParenthesizedExpression(parent) || ts.isAsExpression(parent) || ts.isNonNullExpression(parent) || ts.isSatisfiesExpression(parent)) {
      at = parent;
    } else if (ts.isConditionalExpression(parent) && parent.condition !== at) {
      at = parent;
    } else if (
      ts.isBinaryExpression(parent) &&
      [ts.SyntaxKind.BarBarToken, ts.SyntaxKind.QuestionQuestionToken, ts.SyntaxKind.AmpersandAmpersandToken].includes(parent.operatorToken.kind) &&
      (parent.operatorToken.kind !== ts.SyntaxKind.AmpersandAmpersandToken || parent.right === at)
    ) {
      at = parent;
    } else if (ts.isArrayLiteralExpression(parent) || ts.isSpreadElement(parent)) {
      at = parent;
    } else {
      return at;
    }
  }
}

function enclosingFunction(node: ts.Node): ts.SignatureDeclaration | undefined {
  for (let at = node.parent; at; at = at.parent) {
    if (ts.isFunctionDeclaration(at) || ts.isFunctionExpression(at) || ts.isArrowFunction(at) || ts.isMethodDeclaration(at)) return at;
  }
  return undefined;
}

function functionMarked(fn: ts.SignatureDeclaration): boolean {
  if (hasMarker(fn)) return true;
  const holder = fn.parent;
  return ts.isVariableDeclaration(holder) && (hasMarker(holder) || hasMarker(holder.parent.parent));
}

function inTextPosition(expr: ts.Expression, checker: ts.TypeChecker): boolean {
  const parent = expr.parent;
  if ((ts.isCallExpression(parent) || ts.isNewExpression(parent)) && parent.arguments?.includes(expr)) {
    const index = parent.arguments.indexOf(expr);
    const name = calleeName(parent);
    if ((name === "L" || name === "Lf") && index === 0) return true;
    if (name && kTextNodeCalls.has(name)) return true;
    if (name === "Option" && ts.isNewExpression(parent) && index === 0) return true;
    if (name === "setAttribute" && index === 1) {
      const first = parent.arguments[0];
      return ts.isStringLiteral(first) && kAttributes.has(first.text);
    }
    const signature = checker.getResolvedSignature(parent);
    const declaration = signature?.declaration;
    if (declaration && !ts.isJSDocSignature(declaration)) {
      const params = declaration.parameters;
      const param = params[Math.min(index, params.length - 1)];
      if (param && (index < params.length || param.dotDotDotToken) && parameterMarked(param)) return true;
    }
    return false;
  }
  if (ts.isBinaryExpression(parent) && parent.operatorToken.kind === ts.SyntaxKind.EqualsToken && parent.right === expr) {
    return ts.isPropertyAccessExpression(parent.left) && kTextProperties.has(parent.left.name.text);
  }
  if (ts.isPropertyAssignment(parent) && parent.initializer === expr && ts.isObjectLiteralExpression(parent.parent)) {
    const contextual = checker.getContextualType(parent.parent);
    const name = parent.name.getText().replace(/^["']|["']$/g, "");
    const types = contextual ? (contextual.isUnion() ? contextual.types : [contextual]) : [];
    return types.some((type) => type.getProperty(name)?.declarations?.some(hasMarker) === true);
  }
  if (ts.isVariableDeclaration(parent) && parent.initializer === expr) {
    return hasMarker(parent) || hasMarker(parent.parent.parent);
  }
  if (ts.isReturnStatement(parent) || (ts.isArrowFunction(parent) && parent.body === expr)) {
    const fn = ts.isArrowFunction(parent) ? parent : enclosingFunction(parent);
    return fn !== undefined && functionMarked(fn);
  }
  return false;
}

/** The texts the page scripts under `srcDir` write into the page. */
export function scriptTexts(srcDir: string, found = new Set<string>()): Set<string> {
  for (const text of scriptFindings(srcDir).texts) found.add(text);
  return found;
}

/**
 * The page texts made from a template literal (`${n} clips`), as
 * "file:line: `source`". The page translation looks a shown text up by its
 * key only, never through a pattern (a pattern such as "%@ snippets" would
 * also take "Your snippets" for a count), so such a text would stay English:
 * each must go through `Lf` with its pattern.
 */
export function templatePageTexts(srcDir: string): string[] {
  return scriptFindings(srcDir).templates;
}

function scriptFindings(srcDir: string): { texts: Set<string>; templates: string[] } {
  const found = new Set<string>();
  const templates: string[] = [];
  const files = sourceFiles(srcDir);
  const program = ts.createProgram(files, {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ["lib.es2022.d.ts", "lib.dom.d.ts", "lib.dom.iterable.d.ts"],
    allowImportingTsExtensions: true,
    noEmit: true,
    strict: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  for (const file of program.getSourceFiles()) {
    if (!files.includes(resolve(file.fileName))) continue;
    const visit = (node: ts.Node): void => {
      if (isText(node) && !ts.isImportDeclaration(node.parent) && !ts.isExportDeclaration(node.parent)) {
        const key = keyOf(node);
        if (key !== null && inTextPosition(outermost(node), checker)) {
          if (ts.isTemplateExpression(node)) {
            const { line } = file.getLineAndCharacterOfPosition(node.getStart());
            templates.push(`${relative(srcDir, file.fileName)}:${line + 1}: ${node.getText()}`);
          } else {
            keep(found, key);
          }
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return { texts: found, templates };
}

// --- The shell's notices and tray ---

/** The file with comments blanked out, string and character literals kept. */
function withoutComments(source: string): string {
  let out = "";
  for (let i = 0; i < source.length; ) {
    const ch = source[i];
    if (ch === '"' || ch === "'") {
      let j = i + 1;
      while (j < source.length && source[j] !== ch) j += source[j] === "\\" ? 2 : 1;
      out += source.slice(i, j + 1);
      i = j + 1;
    } else if (source.startsWith("//", i)) {
      const end = source.indexOf("\n", i);
      i = end < 0 ? source.length : end;
    } else if (source.startsWith("/*", i)) {
      const end = source.indexOf("*/", i + 2);
      out += " ";
      i = end < 0 ? source.length : end + 2;
    } else {
      out += ch;
      i++;
    }
  }
  return out;
}

const kEscapes: Record<string, string> = { n: "\n", t: "\t", r: "\r", '"': '"', "'": "'", "\\": "\\", "?": "?" };

/** The string literals of a piece of C++ in order; adjacent literals are joined, as the compiler joins them. */
function cppStrings(code: string): string[] {
  const texts: string[] = [];
  const literal = /(?:u8)?"((?:[^"\\\n]|\\.)*)"(\s*(?:u8)?"(?:[^"\\\n]|\\.)*")*/g;
  for (const m of code.matchAll(literal)) {
    const parts = [...m[0].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((p) => p[1]);
    texts.push(parts.join("").replace(/\\(.)/g, (_w, c: string) => kEscapes[c] ?? c));
  }
  return texts;
}

/** The text between the parenthesis at `open` and its partner; undefined when unbalanced. */
function parenthesised(code: string, open: number): string | undefined {
  let depth = 0;
  for (let i = open; i < code.length; i++) {
    const ch = code[i];
    if (ch === '"' || ch === "'") {
      let j = i + 1;
      while (j < code.length && code[j] !== ch) j += code[j] === "\\" ? 2 : 1;
      i = j;
    } else if (ch === "(") depth++;
    else if (ch === ")" && --depth === 0) return code.slice(open + 1, i);
  }
  return undefined;
}

/** The top-level arguments of an argument list's text. */
function splitArguments(list: string): string[] {
  const args: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const ch = list[i];
    if (ch === '"' || ch === "'") {
      let j = i + 1;
      while (j < list.length && list[j] !== ch) j += list[j] === "\\" ? 2 : 1;
      i = j;
    } else if ("([{<".includes(ch)) depth++;
    else if (")]}>".includes(ch)) depth--;
    else if (ch === "," && depth === 0) {
      args.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  args.push(list.slice(start).trim());
  return args;
}

interface CppFile {
  path: string;
  code: string;
}

function cppFiles(dir: string): CppFile[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "linux" ? [] : cppFiles(path);
    if (!/\.(cpp|h)$/.test(entry.name)) return [];
    return [{ path, code: withoutComments(readFileSync(path, "utf8")) }];
  });
}

/** The arguments of every call of `name` in the files. */
function callsOf(files: CppFile[], name: string): { file: CppFile; at: number; args: string[] }[] {
  const calls: { file: CppFile; at: number; args: string[] }[] = [];
  const pattern = new RegExp(`(?<![\\w.>:])${name}\\s*\\(`, "g");
  for (const file of files) {
    for (const m of file.code.matchAll(pattern)) {
      const open = m.index! + m[0].length - 1;
      const list = parenthesised(file.code, open);
      if (list !== undefined) calls.push({ file, at: m.index!, args: splitArguments(list) });
    }
  }
  return calls;
}

/** The literals of a constant's initializer (`kName = ...;` or `kName[] = {...};`), in any file. */
function constantStrings(files: CppFile[], name: string): string[] {
  const pattern = new RegExp(`\\b${name}\\s*(?:\\[\\s*\\])?\\s*=\\s*([^;]*);`);
  for (const file of files) {
    const m = pattern.exec(file.code);
    if (m) return cppStrings(m[1]);
  }
  return [];
}

/** The function whose body holds `at`: its name and parameter names; undefined at file level. */
function functionAround(code: string, at: number): { name: string; params: string[] } | undefined {
  const header = /\b([A-Za-z_]\w*)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?\{/g;
  let found: { name: string; params: string[] } | undefined;
  for (const m of code.matchAll(header)) {
    if (m.index! > at) break;
    if (["if", "for", "while", "switch", "catch"].includes(m[1])) continue;
    const params = m[2].split(",").map((p) => p.trim().split(/[\s&*]+/).pop() ?? "");
    found = { name: m[1], params };
  }
  return found;
}

/** The shell texts an argument expression can carry. */
function argumentTexts(files: CppFile[], file: CppFile, at: number, arg: string, seen: Set<string>): string[] {
  const texts = cppStrings(arg);
  for (const name of arg.match(/\bk[A-Z]\w*\b(?!\s*\()/g) ?? []) texts.push(...constantStrings(files, name));
  const member = /^([A-Za-z_]\w*)\.\w+$/.exec(arg);
  if (member) {
    const loop = new RegExp(`for\\s*\\([^:;]*\\b${member[1]}\\s*:\\s*(k[A-Z]\\w*)\\s*\\)`).exec(file.code);
    if (loop) texts.push(...constantStrings(files, loop[1]));
  }
  const bare = /^[a-z_]\w*$/.exec(arg);
  if (bare && !member) {
    const fn = functionAround(file.code, at);
    const index = fn ? fn.params.indexOf(arg) : -1;
    if (fn && index >= 0 && !seen.has(fn.name)) {
      seen.add(fn.name);
      for (const call of callsOf(files, fn.name)) {
        if (call.args.length > index) texts.push(...argumentTexts(files, call.file, call.at, call.args[index], seen));
      }
    }
  }
  return texts;
}

/** The English texts the shell shows through its text lookup, from the neutral sources under `shellDir`. */
export function shellTexts(shellDir: string, found = new Set<string>()): Set<string> {
  const files = cppFiles(shellDir);
  for (const name of ["localize", "format_localized"]) {
    for (const call of callsOf(files, name)) {
      if (call.args.length === 0) continue;
      for (const text of argumentTexts(files, call.file, call.at, call.args[0], new Set())) keep(found, text);
    }
  }
  const trayItems = /std::vector<TranslatableMenuItem>\s+\w+\s*\(\s*\)\s*\{/g;
  for (const file of files) {
    for (const m of file.code.matchAll(trayItems)) {
      const body = file.code.slice(m.index! + m[0].length - 1);
      let depth = 0;
      let end = 0;
      for (; end < body.length; end++) {
        if (body[end] === "{") depth++;
        else if (body[end] === "}" && --depth === 0) break;
      }
      for (const text of cppStrings(body.slice(0, end))) keep(found, text);
    }
  }
  return found;
}

// --- The host ---

/**
 * The titles of the global shortcuts, from the host's action table (the
 * second literal of each entry of `kActions` in `file`): the keys panel and
 * the Shortcuts page show them as the host gives them.
 */
export function hostShortcutTitles(file: string, found = new Set<string>()): Set<string> {
  const code = withoutComments(readFileSync(file, "utf8"));
  const table = /\bkActions\[\]\s*=\s*\{/.exec(code);
  if (!table) throw new Error(`${file}: no kActions table`);
  const body = code.slice(table.index + table[0].length);
  for (const entry of body.slice(0, body.indexOf("};")).matchAll(/\{([^{}]*)\}/g)) {
    const texts = cppStrings(entry[1]);
    if (texts.length >= 2) keep(found, texts[1]);
  }
  return found;
}

/** The body of the C++ function `name` (inside its braces); undefined when absent. */
function functionBody(code: string, name: string): string | undefined {
  const head = new RegExp(`\\b${name}\\s*\\([^()]*\\)\\s*(?:const\\s*)?\\{`).exec(code);
  if (!head) return undefined;
  let depth = 0;
  for (let i = head.index + head[0].length - 1; i < code.length; i++) {
    if (code[i] === '"') {
      let j = i + 1;
      while (j < code.length && code[j] !== '"') j += code[j] === "\\" ? 2 : 1;
      i = j;
    } else if (code[i] === "{") depth++;
    else if (code[i] === "}" && --depth === 0) return code.slice(head.index + head[0].length, i);
  }
  return undefined;
}

const kCppText = `"(?:[^"\\\\\\n]|\\\\.)*"`;

/**
 * The host's texts the Settings pages show as the host gives them, from the
 * sources in `hostDir`: the ready-made rules (name and one-line description,
 * entries of `starters()`) and their groups' titles (`categories()`) in
 * rules.cpp, the named presets of the storage limits (`limit_specs()`) in
 * storage.cpp, and the name a sitting shows when no app is known
 * (`sitting_app()`) in stats.cpp.
 */
/** The one file called `name` in `dir` or any folder under it (the host keeps a folder per domain). */
function findFile(dir: string, name: string): string {
  const walk = (at: string): string[] =>
    readdirSync(at, { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? walk(join(at, entry.name)) : entry.name === name ? [join(at, entry.name)] : [],
    );
  const found = walk(dir);
  if (found.length !== 1) throw new Error(`${dir}: ${found.length} files named ${name}`);
  return found[0];
}

export function hostListTexts(hostDir: string, found = new Set<string>()): Set<string> {
  const read = (name: string): string => withoutComments(readFileSync(findFile(hostDir, name), "utf8"));
  const body = (code: string, file: string, name: string): string => {
    const text = functionBody(code, name);
    if (text === undefined) throw new Error(`${join(hostDir, file)}: no ${name}()`);
    return text;
  };
  const rules = read("rules.cpp");
  const starters = body(rules, "rules.cpp", "starters");
  const categories = body(rules, "rules.cpp", "categories");
  const limits = body(read("storage.cpp"), "storage.cpp", "limit_specs");
  const sittingApp = body(read("stats.cpp"), "stats.cpp", "sitting_app");
  const joined = `(${kCppText}(?:\\s*${kCppText})*)`;
  const starter = new RegExp(`\\{\\s*${kCppText}\\s*,\\s*${kCppText}\\s*,\\s*${joined}\\s*,\\s*make_rule\\s*\\(\\s*${joined}`, "g");
  for (const m of starters.matchAll(starter)) for (const part of [m[1], m[2]]) keep(found, cppStrings(part).join(""));
  for (const m of categories.matchAll(new RegExp(`\\{\\s*${kCppText}\\s*,\\s*(${kCppText})\\s*\\}`, "g"))) keep(found, cppStrings(m[1])[0]);
  for (const m of limits.matchAll(new RegExp(`\\{\\s*[\\d']+\\s*,\\s*(${kCppText})\\s*\\}`, "g"))) keep(found, cppStrings(m[1])[0]);
  for (const m of sittingApp.matchAll(/\breturn\b([^;]*);/g)) for (const text of cppStrings(m[1])) keep(found, text);
  // The diagram starters' titles and summaries: {id, title, summary, ...} rows of kStarters.
  const diagrams = read("diagrams.cpp");
  const table = diagrams.match(/\bkStarters\s*\[\s*\]\s*=\s*\{([\s\S]*?)\n\};/);
  if (!table) throw new Error(`${join(hostDir, "diagrams.cpp")}: no kStarters`);
  for (const m of table[1].matchAll(new RegExp(`\\{\\s*${kCppText}\\s*,\\s*(${kCppText})\\s*,\\s*(${kCppText})`, "g")))
    for (const part of [m[1], m[2]]) keep(found, cppStrings(part).join(""));
  vaultTexts(read("vault.cpp"), read("secret_shapes.h"), found);
  templateTexts(read("snippet_templates.cpp"), found);
  peekTexts(read("peek.cpp"), found);
  return found;
}

/**
 * The Vault's words the drawer shows as the host gives them: the detection
 * rules' switch labels and secret names (the rows of `kSecretKinds`, in
 * secret_shapes.h), and from vault.cpp every sentence answered as a `failure` or `problem`
 * (written there or through a `kName` constant) or made into a card's
 * `Problem{...}`.
 */
function vaultTexts(code: string, kinds: string, found: Set<string>): void {
  const rules = kinds.match(/\bkSecretKinds\s*=\s*\{\{([\s\S]*?)\}\};/);
  if (!rules) throw new Error("secret_shapes.h: no kSecretKinds");
  for (const m of rules[1].matchAll(new RegExp(`\\{\\s*${kCppText}\\s*,\\s*(${kCppText})\\s*,\\s*(${kCppText})\\s*\\}`, "g")))
    for (const part of [m[1], m[2]]) keep(found, cppStrings(part)[0]);
  const constant = (name: string): string | undefined =>
    cppStrings(new RegExp(`\\b${name}\\s*=\\s*(${kCppText})\\s*;`).exec(code)?.[1] ?? "")[0];
  for (const m of code.matchAll(new RegExp(`\\{\\s*"(?:failure|problem)"\\s*,\\s*(${kCppText}|k[A-Z]\\w*)\\s*\\}`, "g"))) {
    const text = m[1].startsWith('"') ? cppStrings(m[1])[0] : constant(m[1]);
    if (text !== undefined) keep(found, text);
  }
  // The first argument of Problem{...}: one sentence, or a choice of two.
  for (const m of code.matchAll(/\bProblem\{([^;]*?),\s*"\w+"\s*\}/g)) for (const text of cppStrings(m[1])) keep(found, text);
}

/**
 * The snippet template library's words, from snippet_templates.cpp: each
 * category's title and summary (the rows `{"id", "Title", "Summary",
 * {templates...}}`), the sections' literal titles (`{"title",
 * "Categories"}`), each template's title and summary (the rows `{"id",
 * "Title", "Summary", "keyword", "body"}`; the keyword and the body are
 * what the added snippet holds, so they stay as written) and the origin a
 * template shows without a summary (`kOrigin`).
 */
function templateTexts(code: string, found: Set<string>): void {
  const categories = [...code.matchAll(new RegExp(`\\{\\s*"[a-z]+"\\s*,\\s*(${kCppText})\\s*,\\s*(${kCppText})\\s*,\\s*\\{`, "g"))];
  if (categories.length === 0) throw new Error("snippet_templates.cpp: no categories");
  for (const m of categories) for (const part of [m[1], m[2]]) keep(found, cppStrings(part)[0]);
  for (const m of code.matchAll(new RegExp(`\\{\\s*"title"\\s*,\\s*(${kCppText})\\s*\\}`, "g"))) keep(found, cppStrings(m[1])[0]);
  const joined = `${kCppText}(?:\\s*${kCppText})*`;
  const row = new RegExp(`\\{\\s*"[a-z][a-z0-9-]*"\\s*,\\s*(${joined})\\s*,\\s*(${joined})\\s*,\\s*${kCppText}\\s*,\\s*${joined}\\s*\\}`, "g");
  const templates = [...code.matchAll(row)];
  if (templates.length === 0) throw new Error("snippet_templates.cpp: no templates");
  for (const m of templates) for (const part of [m[1], m[2]]) keep(found, cppStrings(part).join(""));
  const origin = new RegExp(`\\bkOrigin\\s*=\\s*(${kCppText})\\s*;`).exec(code);
  if (!origin) throw new Error("snippet_templates.cpp: no kOrigin");
  keep(found, cppStrings(origin[1])[0]);
}

/**
 * The Peek panel's facts from peek.cpp: each label of `fact(facts, "Label",
 * value)`, and a value that is a word of its own ("Valid", "Yes"), alone or
 * as a choice of words.
 */
function peekTexts(code: string, found: Set<string>): void {
  const facts = [...code.matchAll(new RegExp(`\\bfact\\(\\s*facts\\s*,\\s*(${kCppText})\\s*,([^;]*)\\);`, "g"))];
  if (facts.length === 0) throw new Error("peek.cpp: no facts");
  for (const m of facts) {
    keep(found, cppStrings(m[1])[0]);
    // A value made of literals, ?: and the conditions between them; no sums with numbers, no JSON keys (`["host"]`).
    const value = m[2].replace(/\[[^\]]*\]/g, "");
    if (!value.includes("+")) for (const text of cppStrings(value)) keep(found, text);
  }
  // The kind a Type fact names.
  for (const m of (functionBody(code, "kind_name") ?? "").matchAll(/\breturn\b([^;]*);/g)) for (const text of cppStrings(m[1])) keep(found, text);
}

// --- The key set and the check ---

/** Every key the tables must hold, sorted. */
export function extractKeys(): string[] {
  const found = new Set<string>();
  for (const page of kPages) htmlTexts(readFileSync(join(uiRoot, page), "utf8"), found);
  scriptTexts(join(uiRoot, "src"), found);
  shellTexts(join(repoRoot, "shell"), found);
  hostShortcutTitles(findFile(join(repoRoot, "host"), "hotkeys.cpp"), found);
  hostListTexts(join(repoRoot, "host"), found);
  return [...found].sort();
}

/** The value numbers a text's placeholders take: plain `%@` in order, `%k$@` by number. */
export function placeholderUses(text: string): number[] {
  const uses: number[] = [];
  let next = 0;
  for (const m of text.matchAll(/%(?:(\d+)\$)?@/g)) uses.push(m[1] === undefined ? ++next : Number(m[1]));
  return uses;
}

/**
 * Problems of one table against the key set, its kept list (key → why it
 * stays English) and the words its language shares with English (word →
 * why); empty when it is sound.
 */
export function tableProblems(
  name: string,
  table: unknown,
  keys: readonly string[],
  kept: Readonly<Record<string, string>> = {},
  same: Readonly<Record<string, string>> = {},
): string[] {
  if (table === null || typeof table !== "object" || Array.isArray(table)) return [`${name}: not a JSON object`];
  const entries = table as Record<string, unknown>;
  const problems: string[] = [];
  const wanted = new Set(keys);
  for (const key of keys) if (!(key in entries)) problems.push(`${name}: missing ${JSON.stringify(key)}`);
  for (const [key, value] of Object.entries(entries)) {
    if (!wanted.has(key)) {
      problems.push(`${name}: not a page or shell text ${JSON.stringify(key)}`);
      continue;
    }
    if (typeof value !== "string") {
      problems.push(`${name}: the value of ${JSON.stringify(key)} is not a string`);
      continue;
    }
    if (value.trim() === "") {
      problems.push(`${name}: the value of ${JSON.stringify(key)} is empty`);
      continue;
    }
    if (value === key && !Object.hasOwn(kept, key)) {
      problems.push(`${name}: ${JSON.stringify(key)} is left in English (translate it, or list it as kept with a reason)`);
    }
    const left = value === key ? [] : englishWordsLeft(key, value, { ...same, ...keptWords(kept) });
    if (left.length > 0) problems.push(`${name}: ${JSON.stringify(key)} is translated only in part, ${JSON.stringify(value)} keeps ${left.join(", ")}`);
    const count = placeholderUses(key).length;
    const used = [...new Set(placeholderUses(value))].sort((a, b) => a - b);
    const expected = Array.from({ length: count }, (_, i) => i + 1);
    if (used.join(",") !== expected.join(",")) {
      problems.push(`${name}: ${JSON.stringify(key)} takes ${count} value(s) but ${JSON.stringify(value)} uses ${used.length ? used.join(", ") : "none"}`);
    }
  }
  for (const [key, reason] of Object.entries(kept)) {
    if (!wanted.has(key)) problems.push(`${name}: kept ${JSON.stringify(key)} is not a page or shell text`);
    else if (entries[key] !== key) problems.push(`${name}: kept ${JSON.stringify(key)} is translated (drop it from the kept list)`);
    if (typeof reason !== "string" || reason.trim() === "") problems.push(`${name}: kept ${JSON.stringify(key)} gives no reason`);
  }
  return problems;
}

function readJson(path: string): { value?: unknown; error?: string } {
  try {
    return { value: JSON.parse(readFileSync(path, "utf8")) };
  } catch (error) {
    return { error: (error as Error).message };
  }
}

/** The languages the app offers that need a table: every one but English, which the pages are written in. */
const kTabled = LANGUAGES.map((l) => l.code).filter((code) => code !== "" && code !== "en");

/**
 * Problems of every table in the folder (every `*.json` but keys.json), each
 * with its kept list from `kept/<code>.json` when there is one; and a
 * language the app offers without a table, or a table for one it does not
 * offer (a missing table would show that language in English).
 */
export function checkTables(
  dir = join(uiRoot, "l10n"),
  keys: readonly string[] = JSON.parse(readFileSync(keysPath, "utf8")),
  languages: readonly string[] = kTabled,
): string[] {
  const problems: string[] = [];
  const tables = readdirSync(dir).filter((f) => f.endsWith(".json") && f !== "keys.json").sort();
  for (const code of languages) if (!tables.includes(`${code}.json`)) problems.push(`${code}.json: missing, yet the app offers this language`);
  for (const file of tables) if (!languages.includes(file.slice(0, -".json".length))) problems.push(`${file}: not a language the app offers`);
  const keptDir = join(dir, "kept");
  const keptFiles = existsSync(keptDir) ? readdirSync(keptDir).filter((f) => f.endsWith(".json")).sort() : [];
  for (const file of keptFiles) if (!tables.includes(file)) problems.push(`kept/${file}: no table ${file} beside it`);
  for (const file of tables) {
    const table = readJson(join(dir, file));
    if (table.error !== undefined) {
      problems.push(`${file}: not JSON (${table.error})`);
      continue;
    }
    let kept: Record<string, string> = {};
    if (keptFiles.includes(file)) {
      const list = readJson(join(keptDir, file));
      if (list.error !== undefined) {
        problems.push(`kept/${file}: not JSON (${list.error})`);
        continue;
      }
      if (list.value === null || typeof list.value !== "object" || Array.isArray(list.value)) {
        problems.push(`kept/${file}: not a JSON object`);
        continue;
      }
      kept = list.value as Record<string, string>;
    }
    problems.push(...tableProblems(file, table.value, keys, kept, kSameWords[file.slice(0, -".json".length)]));
  }
  return problems;
}

// The code editor's pure parts: indentation, selection clamping, the theme and highlighting drawn from
// the theme's tokens, and the language table (each language package is loaded only when asked for).
import type { Extension } from '@codemirror/state';
import { HighlightStyle } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

export const CODE_EDITOR_SCROLL_SETTLE_MS = 100;

export interface CodeEditorSelection {
  anchor: number;
  head: number;
}

export function clampTabSize(tabSize: number): number {
  const n = Math.round(Number.isFinite(tabSize) ? tabSize : 4);
  return Math.min(16, Math.max(1, n));
}

export function indentUnitText(tabSize: number, indentWithTabs: boolean): string {
  return indentWithTabs ? '\t' : ' '.repeat(clampTabSize(tabSize));
}

export function clampSelection(sel: CodeEditorSelection | null | undefined, length: number): CodeEditorSelection {
  const c = (n: number) => Math.min(length, Math.max(0, Math.round(Number.isFinite(n) ? n : 0)));
  return sel ? { anchor: c(sel.anchor), head: c(sel.head) } : { anchor: 0, head: 0 };
}

/** The editor's look, all from theme tokens; `dark` tells the editor which defaults to start from. */
export function codeEditorTheme(dark: boolean): Extension {
  return EditorView.theme(
    {
      '&': { backgroundColor: 'var(--surface-sunken)', color: 'var(--text-primary)', fontSize: '13px', height: '100%' },
      '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.5' },
      '.cm-content': { padding: '8px 0', caretColor: 'var(--focus-ring)' },
      '.cm-line': { lineHeight: '1.8', padding: '0 8px 0 4px' },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--focus-ring)' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
        backgroundColor: 'color-mix(in srgb, var(--selection-bg) 35%, transparent) !important',
      },
      '.cm-activeLine': { backgroundColor: 'color-mix(in srgb, var(--surface-raised) 40%, transparent)' },
      '.cm-activeLineGutter': { backgroundColor: 'color-mix(in srgb, var(--surface-raised) 60%, transparent)' },
      '.cm-gutters': { backgroundColor: 'var(--surface-sunken)', color: 'var(--text-tertiary)', border: 'none' },
      '.cm-gutterElement': { minWidth: '48px', boxSizing: 'border-box', padding: '0 12px 0 8px !important' },
      '.cm-panels': { backgroundColor: 'var(--surface-raised)', color: 'var(--text-primary)' },
      '.cm-search': { backgroundColor: 'var(--surface-raised)' },
      '.cm-matchingBracket': { outline: '1px solid var(--border-strong, var(--text-tertiary))' },
    },
    { dark },
  );
}

export const codeEditorHighlightStyle = HighlightStyle.define([
  { tag: t.keyword, color: 'var(--syntax-keyword)' },
  { tag: [t.name, t.propertyName, t.macroName, t.character, t.deleted, t.definition(t.name), t.separator], color: 'var(--text-primary)' },
  { tag: t.variableName, color: 'var(--syntax-variable)' },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.labelName], color: 'var(--syntax-function)' },
  { tag: [t.color, t.constant(t.name), t.standard(t.name)], color: 'var(--option-orange)' },
  { tag: t.number, color: 'var(--syntax-number)' },
  { tag: [t.typeName, t.className, t.annotation, t.modifier, t.self, t.namespace, t.changed], color: 'var(--option-yellow)' },
  { tag: [t.operator, t.operatorKeyword, t.url, t.escape, t.regexp, t.special(t.string)], color: 'var(--option-purple)' },
  { tag: t.comment, color: 'var(--syntax-comment)', fontStyle: 'italic' },
  { tag: t.meta, color: 'var(--text-tertiary)', fontStyle: 'italic' },
  { tag: t.strong, fontWeight: 'bold' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: t.link, color: 'var(--accent-primary)', textDecoration: 'underline' },
  { tag: t.heading, color: 'var(--accent-primary)', fontWeight: 'bold' },
  { tag: [t.atom, t.bool, t.special(t.variableName)], color: 'var(--option-green)' },
  { tag: [t.processingInstruction, t.string, t.inserted], color: 'var(--syntax-string)' },
  { tag: t.invalid, color: 'var(--semantic-error)' },
]);

type Loader = () => Promise<Extension>;

const js =
  (opts: { jsx?: boolean; typescript?: boolean }): Loader =>
  async () =>
    (await import('@codemirror/lang-javascript')).javascript(opts);
const html: Loader = async () => (await import('@codemirror/lang-html')).html();
const css: Loader = async () => (await import('@codemirror/lang-css')).css();
const java: Loader = async () => (await import('@codemirror/lang-java')).java();
const cpp: Loader = async () => (await import('@codemirror/lang-cpp')).cpp();
const markdown: Loader = async () => (await import('@codemirror/lang-markdown')).markdown();
const yaml: Loader = async () => (await import('@codemirror/lang-yaml')).yaml();
const python: Loader = async () => (await import('@codemirror/lang-python')).python();
const rust: Loader = async () => (await import('@codemirror/lang-rust')).rust();

const LANGUAGES: Record<string, Loader> = {
  javascript: js({}),
  js: js({}),
  mjs: js({}),
  cjs: js({}),
  jsx: js({ jsx: true }),
  typescript: js({ typescript: true }),
  ts: js({ typescript: true }),
  tsx: js({ jsx: true, typescript: true }),
  html,
  htm: html,
  svelte: html,
  vue: html,
  astro: html,
  css,
  scss: css,
  less: css,
  json: async () => (await import('@codemirror/lang-json')).json(),
  xml: async () => (await import('@codemirror/lang-xml')).xml(),
  yaml,
  yml: yaml,
  toml: async () => {
    const [{ StreamLanguage }, { toml }] = await Promise.all([
      import('@codemirror/language'),
      import('@codemirror/legacy-modes/mode/toml'),
    ]);
    return StreamLanguage.define(toml);
  },
  markdown,
  md: markdown,
  mdc: markdown,
  python,
  py: python,
  rust,
  rs: rust,
  go: async () => (await import('@codemirror/lang-go')).go(),
  java,
  csharp: java,
  cs: java,
  kotlin: java,
  kt: java,
  kts: java,
  scala: java,
  c: cpp,
  cpp,
  cc: cpp,
  h: cpp,
  hpp: cpp,
  php: async () => (await import('@codemirror/lang-php')).php(),
  sql: async () => (await import('@codemirror/lang-sql')).sql(),
};

export function isKnownCodeLanguage(id: string): boolean {
  return Object.prototype.hasOwnProperty.call(LANGUAGES, id.toLowerCase());
}

/** The language's editor extension, loaded on first use; no highlighting for an unknown id. */
export async function loadCodeLanguage(id: string): Promise<Extension> {
  const loader = LANGUAGES[id.toLowerCase()];
  if (!loader || !isKnownCodeLanguage(id)) return [];
  try {
    return await loader();
  } catch (err) {
    console.warn(`[code-editor] could not load the ${id} language:`, err);
    return [];
  }
}

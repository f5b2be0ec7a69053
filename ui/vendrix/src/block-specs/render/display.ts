// Display decisions shared by the read-only renderers: safe link targets, highlight colours, callout
// appearance, inline HTML pairing and the HTML block sanitizer.
import DOMPurify from 'dompurify';
import { iconUrlAllowed, isColorToken, safeHref } from '../../inline-specs/parse';
import { FORBIDDEN_HTML_ELEMENTS, ALLOWED_INLINE_HTML } from '../../model/html';
import type { InlineNode } from '../../model/types';

/** What the editor asks of its host while rendering (all optional). */
export interface EditorHost {
  /** Relative link and image targets resolve against this address. */
  assetBaseUrl?: string;
  resolveWikiLink?(target: string): { tooltip: string; icon?: string } | null;
  navigateWikiLink?(target: string): void;
  openLink?(href: string): void;
  /** The host's wiki-link search (the autocomplete) and the file path it is asked from. */
  /**
   * A bookmark's picture or site icon, fetched by the host under the link preview's address rule:
   * a data: or blob: address, or null when refused. Without it a card shows its placeholders.
   */
  loadLinkImage?(url: string): Promise<string | null>;
  searchWikiLinkTargets?(
    query: string,
  ):
    | Promise<Array<{ id: string; target: string; label: string; subtitle?: string; icon?: string }>>
    | Array<{ id: string; target: string; label: string; subtitle?: string; icon?: string }>;
}

/** The address a link or image may use, or null when it must render as plain content. */
export function renderHref(written: string | null | undefined, host?: EditorHost): string | null {
  const href = safeHref(written ?? null);
  if (href === null) return null;
  if (/^[a-z][a-z0-9+.-]*:/i.test(href) || href.startsWith('#')) return href;
  if (!host?.assetBaseUrl) return href;
  try {
    return new URL(href, host.assetBaseUrl).toString();
  } catch {
    return null;
  }
}

/**
 * What a card's <img> may show for a picture address: only what the host's checked fetch answered,
 * and only as a data: or blob: address, never the remote address itself (a page or a saved file names
 * it, and it may lie on this machine or the private network). Null for the placeholder.
 */
export async function linkPictureSource(url: string, load: (url: string) => Promise<string | null>): Promise<string | null> {
  if (!/^https?:\/\//i.test(url.trim())) return null;
  try {
    const src = await load(url.trim());
    return typeof src === 'string' && /^(data:image\/|blob:)/i.test(src) ? src : null;
  } catch {
    return null;
  }
}

const OPTION_COLORS = new Set(['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray']);

/** The background of a highlight: yellow without colour; option colours and other safe tokens at 35 %. */
export function highlightBackground(color: string | null): string {
  if (color === null) return 'color-mix(in srgb, var(--option-yellow) 35%, transparent)';
  const c = color.toLowerCase();
  if (OPTION_COLORS.has(c)) return `color-mix(in srgb, var(--option-${c}) 35%, transparent)`;
  if (!isColorToken(color)) return 'color-mix(in srgb, var(--option-yellow) 35%, transparent)';
  return `color-mix(in srgb, ${color} 35%, transparent)`;
}

export interface CalloutLook {
  icon: string;
  accent: string;
  label: string;
}

const CALLOUTS: Record<string, CalloutLook> = {
  note: { icon: 'mdi:information-outline', accent: 'var(--option-blue)', label: 'Note' },
  tip: { icon: 'mdi:creation', accent: 'var(--semantic-success)', label: 'Tip' },
  important: { icon: 'mdi:star-outline', accent: 'var(--option-purple)', label: 'Important' },
  warning: { icon: 'mdi:alert-outline', accent: 'var(--semantic-warning)', label: 'Warning' },
  caution: { icon: 'mdi:alert-outline', accent: 'var(--semantic-warning)', label: 'Caution' },
  success: { icon: 'mdi:check-circle-outline', accent: 'var(--semantic-success)', label: 'Success' },
  error: { icon: 'mdi:close-circle-outline', accent: 'var(--semantic-error)', label: 'Error' },
};

export const CURATED_CALLOUT_TYPES = ['note', 'tip', 'important', 'warning', 'caution', 'success', 'error'];

export function calloutLook(type: string): CalloutLook {
  const t = type.toLowerCase();
  const key = t === 'info' ? 'note' : t === 'danger' ? 'error' : t;
  return CALLOUTS[key] ?? { icon: 'mdi:help-circle-outline', accent: 'var(--text-tertiary)', label: type };
}

// ---- inline HTML ----

const VOID = new Set(['br', 'hr', 'wbr', 'img', 'col', 'source']);
const URL_ATTRS = new Set(['href', 'src']);
const ALLOWED_ATTRS = new Set(
  'class id title lang dir role align colspan rowspan headers scope datetime cite open width height start reversed type value srcset sizes alt loading decoding'.split(
    ' ',
  ),
);

export function allowedHtmlUrl(value: string): boolean {
  const v = value.trim().toLowerCase();
  if (v === '') return false;
  if (/^data:image\/(png|jpeg|jpg|gif|webp|svg\+xml)[;,]/.test(v)) return true;
  return !/^(javascript|data|vbscript|file):/.test(v);
}

export function sanitizedAttributes(tag: string): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  const re = /([A-Za-z_:][A-Za-z0-9_:.-]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  const body = tag.replace(/^<\/?[A-Za-z][A-Za-z0-9-]*/, '').replace(/\/?>$/, '');
  for (let m = re.exec(body); m; m = re.exec(body)) {
    const name = m[1].toLowerCase();
    const value = m[2] ?? m[3] ?? m[4] ?? '';
    if (name.startsWith('on')) continue;
    if (URL_ATTRS.has(name)) {
      if (allowedHtmlUrl(value)) out.push([name, value]);
      continue;
    }
    if (name.startsWith('aria-') || name.startsWith('data-') || ALLOWED_ATTRS.has(name)) out.push([name, value]);
  }
  return out;
}

export type DisplayNode =
  | { kind: 'node'; node: InlineNode }
  | { kind: 'literal'; text: string }
  | { kind: 'element'; tag: string; attrs: Array<[string, string]>; children: DisplayNode[] };

function tagInfo(text: string): { name: string; closing: boolean; selfClosing: boolean } | null {
  if (text.startsWith('<!--')) return null;
  const m = /^<(\/?)([A-Za-z][A-Za-z0-9-]*)/.exec(text);
  if (!m) return null;
  return { name: m[2].toLowerCase(), closing: m[1] === '/', selfClosing: /\/>$/.test(text) };
}

/**
 * Pairs inline HTML tokens into elements: matching allowed tags wrap what stands between them, void and
 * self-closing allowed tags are empty elements, comments are dropped, and every other tag shows as text.
 */
export function pairInlineHtml(nodes: readonly InlineNode[]): DisplayNode[] {
  interface Frame {
    tag: string;
    attrs: Array<[string, string]>;
    opener: string;
    children: DisplayNode[];
  }
  const root: DisplayNode[] = [];
  const stack: Frame[] = [];
  const target = () => (stack.length ? stack[stack.length - 1].children : root);
  for (const n of nodes) {
    if (n.type !== 'htmlTag') {
      target().push({ kind: 'node', node: n });
      continue;
    }
    if (n.text.startsWith('<!--')) continue;
    const info = tagInfo(n.text);
    if (!info || !ALLOWED_INLINE_HTML.has(info.name)) {
      target().push({ kind: 'literal', text: n.text });
      continue;
    }
    if (info.closing) {
      const idx = stack.map((f) => f.tag).lastIndexOf(info.name);
      if (idx < 0) {
        target().push({ kind: 'literal', text: n.text });
        continue;
      }
      // Mis-nested openers above the match show as text, their children stay in place.
      while (stack.length - 1 > idx) {
        const f = stack.pop()!;
        target().push({ kind: 'literal', text: f.opener }, ...f.children);
      }
      const f = stack.pop()!;
      target().push({ kind: 'element', tag: f.tag, attrs: f.attrs, children: f.children });
      continue;
    }
    if (info.selfClosing || VOID.has(info.name)) {
      target().push({ kind: 'element', tag: info.name, attrs: sanitizedAttributes(n.text), children: [] });
      continue;
    }
    stack.push({ tag: info.name, attrs: sanitizedAttributes(n.text), opener: n.text, children: [] });
  }
  while (stack.length) {
    const f = stack.pop()!;
    target().push({ kind: 'literal', text: f.opener }, ...f.children);
  }
  return root;
}

// ---- HTML blocks ----

export function sanitizeHtmlBlock(html: string): string {
  return DOMPurify.sanitize(html, {
    FORBID_TAGS: FORBIDDEN_HTML_ELEMENTS,
    FORBID_ATTR: ['style'],
    ALLOW_DATA_ATTR: true,
    ALLOW_ARIA_ATTR: true,
  });
}

export function iconUrlFor(href: string): string | null {
  return iconUrlAllowed(href) ? href : null;
}

// Text patches of component files: attaching a help spot, removing its marks, and placing or removing a
// tour target attribute. They work on the source text alone; the caller reads and writes the files.
import type { AuthorSourceLoc } from './author-types';

/**
 * Where the help attachment lives; imports from the older module and from the window frame's own (the
 * docks and the preview toolbar, which the help feature fills at start) are recognised as well.
 */
export const HELP_IMPORT_MODULE = '$features/help/help-spots';
const HELP_MODULES = [HELP_IMPORT_MODULE, '$app_core/shell/help-spots', '$shared/attachments/help'];
const HELP_IMPORT = `import { helpById } from '${HELP_IMPORT_MODULE}';`;

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const helpModulesRe = `(?:${HELP_MODULES.map((m) => escapeRe(m)).join('|')})`;

/** Lower case; every run of characters other than a-z and 0-9 one "-"; no "-" at either end; 48 characters at most. */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 48);
}

const attachment = (id: string) => `{@attach helpById(${JSON.stringify(id)})}`;

function currentFormRe(id: string, flags = 'g'): RegExp {
  return new RegExp(`\\{@attach\\s+helpById\\(\\s*(['"])${escapeRe(id)}\\1\\s*\\)\\s*\\}`, flags);
}
function olderFormRe(id: string, flags = 'g'): RegExp {
  return new RegExp(`\\{@attach\\s+help\\(\\s*helpContent\\(\\s*(['"])${escapeRe(id)}\\1\\s*\\)\\s*\\)\\s*\\}`, flags);
}
function helpIdAttrRe(id: string, flags = 'g'): RegExp {
  return new RegExp(`data-help-id=(['"])${escapeRe(id)}\\1`, flags);
}

/** The offset of line/column (both from 1), or -1. */
function offsetOf(text: string, loc: AuthorSourceLoc): number {
  let off = 0;
  for (let line = 1; line < loc.line; line++) {
    const nl = text.indexOf('\n', off);
    if (nl < 0) return -1;
    off = nl + 1;
  }
  const at = off + loc.column - 1;
  return at < text.length ? at : -1;
}

/** Whether an opening tag starts at `at` ("<" and a letter). */
function opensTag(text: string, at: number): boolean {
  return at >= 0 && text[at] === '<' && /[A-Za-z]/.test(text[at + 1] ?? '');
}

/** The offset just after the tag name of the tag opening at `at`. */
function afterTagName(text: string, at: number): number {
  let i = at + 1;
  while (i < text.length && /[A-Za-z0-9:._-]/.test(text[i])) i++;
  return i;
}

/** The offset of the ">" that closes the tag opening at `at` (quotes and braces skipped), or -1. */
function tagEnd(text: string, at: number): number {
  let depth = 0;
  let quote: string | null = null;
  for (let i = at + 1; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = null;
    } else if (depth > 0) {
      if (c === '{') depth++;
      else if (c === '}') depth--;
      else if (c === '"' || c === "'" || c === '`') {
        // strings inside an expression
        const close = text.indexOf(c, i + 1);
        if (close < 0) return -1;
        i = close;
      }
    } else if (c === '{') depth++;
    else if (c === '"' || c === "'") quote = c;
    else if (c === '>') return i;
  }
  return -1;
}

/** Markup lines that hold no element a mark may go on (script and style blocks, comments, special elements). */
function markupTagAt(text: string, at: number): boolean {
  if (!opensTag(text, at)) return false;
  const name = text.slice(at + 1, afterTagName(text, at)).toLowerCase();
  return name !== 'script' && name !== 'style' && !name.startsWith('svelte:');
}

/** Offsets of script and style blocks (their content is no markup). */
function codeRanges(text: string): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  const re = /<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/g;
  for (let m = re.exec(text); m; m = re.exec(text)) out.push([m.index, m.index + m[0].length]);
  return out;
}

function lines(text: string): Array<{ start: number; text: string }> {
  const out: Array<{ start: number; text: string }> = [];
  let start = 0;
  for (const t of text.split('\n')) {
    out.push({ start, text: t });
    start += t.length + 1;
  }
  return out;
}

function inRanges(at: number, ranges: Array<[number, number]>): boolean {
  return ranges.some(([a, b]) => at >= a && at < b);
}

/** The opening tag that contains offset `at`, or -1. */
function tagContaining(text: string, at: number): number {
  for (let i = at; i >= 0; i--) {
    if (opensTag(text, i)) {
      const end = tagEnd(text, i);
      if (end < 0 || end >= at) return i;
      return -1;
    }
  }
  return -1;
}

function ensureHelpImport(text: string): string {
  let out = text;
  const moduleRe = helpModulesRe;
  // The older helpContent import goes.
  out = out.replace(new RegExp(`^[ \\t]*import\\s*\\{\\s*helpContent\\s*\\}\\s*from\\s*['"]\\$core/help['"];?[ \\t]*\\n`, 'm'), '');
  // The older help import becomes the helpById import.
  out = out.replace(new RegExp(`(import\\s*\\{[^}]*?)\\bhelp\\b([^}]*\\}\\s*from\\s*['"]${moduleRe}['"])`), '$1helpById$2');
  if (new RegExp(`import\\s*\\{[^}]*\\bhelpById\\b[^}]*\\}\\s*from\\s*['"]`).test(out)) return out;
  if (new RegExp(`from\\s*['"]${escapeRe(HELP_IMPORT_MODULE)}['"]`).test(out)) {
    return out.replace(
      new RegExp(`import\\s*\\{([^}]*)\\}\\s*from\\s*(['"]${escapeRe(HELP_IMPORT_MODULE)}['"])`),
      (_m, names: string, from: string) => `import { ${names.trim()}, helpById } from ${from}`,
    );
  }
  const script = /<script\b[^>]*>([\s\S]*?)<\/script\s*>/.exec(out);
  if (!script) return out;
  const close = script.index + script[0].lastIndexOf('</script');
  const before = out.slice(0, close);
  const indent = /\n([ \t]*)import\b/.exec(script[1])?.[1] ?? '  ';
  const sep = before.endsWith('\n') ? '' : '\n';
  return `${before}${sep}${indent}${HELP_IMPORT}\n${out.slice(close)}`;
}

export interface HelpSpotPatchInput {
  id: string;
  hostFile: string;
  tourTargetId?: string;
  sourceLoc?: AuthorSourceLoc;
}

/** Attaches the help spot `spot.id` in the component text. */
export function applyHelpSpotPatch(text: string, spot: HelpSpotPatchInput): string {
  const { id } = spot;
  let out = text;
  const hasCurrent = currentFormRe(id, '').test(out);
  const hasOlder = olderFormRe(id, '').test(out);
  if (hasCurrent || hasOlder) {
    out = out.replace(currentFormRe(id), attachment(id)).replace(olderFormRe(id), attachment(id));
  } else {
    out = insertAttachment(out, spot);
  }
  if (!helpIdAttrRe(id, '').test(out)) {
    const at = out.indexOf(attachment(id));
    const tag = at >= 0 ? tagContaining(out, at) : -1;
    if (tag >= 0) {
      const end = tagEnd(out, tag);
      const tagText = out.slice(tag, end < 0 ? undefined : end);
      if (!/data-help-id=/.test(tagText)) {
        const name = afterTagName(out, tag);
        out = `${out.slice(0, name)} data-help-id=${JSON.stringify(id)}${out.slice(name)}`;
      }
    }
  }
  return ensureHelpImport(out);
}

function insertAttachment(text: string, spot: HelpSpotPatchInput): string {
  const { id } = spot;
  const code = codeRanges(text);
  if (spot.sourceLoc) {
    const at = offsetOf(text, spot.sourceLoc);
    if (markupTagAt(text, at) && !inRanges(at, code)) {
      const name = afterTagName(text, at);
      return `${text.slice(0, name)} data-help-id=${JSON.stringify(id)} ${attachment(id)}${text.slice(name)}`;
    }
  }
  let tag = -1;
  if (spot.tourTargetId) {
    const m = new RegExp(`data-tour=(['"])${escapeRe(spot.tourTargetId)}\\1`).exec(text);
    if (m) tag = tagContaining(text, m.index);
  }
  if (tag < 0) {
    for (const l of lines(text)) {
      const t = l.text.trimStart();
      const lt = l.text.indexOf('<');
      if (lt < 0 || inRanges(l.start + lt, code) || t.startsWith('<!--') || l.text.includes('data-help-id')) continue;
      if (l.text.includes('{@attach') && l.text.includes('>') && markupTagAt(text, l.start + lt)) {
        tag = l.start + lt;
        break;
      }
    }
  }
  if (tag < 0) {
    for (const l of lines(text)) {
      const t = l.text.trimStart();
      const at = l.start + (l.text.length - t.length);
      if (t.startsWith('<') && !inRanges(at, code) && markupTagAt(text, at)) {
        tag = at;
        break;
      }
    }
  }
  if (tag < 0) throw new Error(`Could not find an insertion point in ${spot.hostFile} for help spot ${id}`);
  let end = tagEnd(text, tag);
  if (end < 0) throw new Error(`Could not find an insertion point in ${spot.hostFile} for help spot ${id}`);
  const tagText = text.slice(tag, end);
  if (tagText.includes('{@attach helpById(') || tagText.includes('{@attach help(')) return text;
  if (text[end - 1] === '/') end -= 1;
  const head = text.slice(0, end).replace(/[ \t]+$/, '');
  return `${head}\n\t\t${attachment(id)}${text.slice(end)}`;
}

/** Removes every mark of the help spot `id`; the help import goes when no help attachment is left. */
export function removeHelpSpotMarks(text: string, id: string): string {
  let out = text
    .replace(new RegExp(`\\s*data-help-id=(['"])${escapeRe(id)}\\1`, 'g'), '')
    .replace(new RegExp(`\\s*${currentFormRe(id).source}`, 'g'), '')
    .replace(new RegExp(`\\s*${olderFormRe(id).source}`, 'g'), '');
  if (!/\bhelpById\(/.test(out) && !/(^|[^A-Za-z0-9_$.])help\(/.test(out)) {
    out = out.replace(
      new RegExp(`^[ \\t]*import\\s*\\{\\s*(?:helpById|help)\\s*\\}\\s*from\\s*['"]${helpModulesRe}['"];?[ \\t]*\\r?\\n?`, 'gm'),
      '',
    );
  }
  return out;
}

/** Puts `data-tour="id"` on a tag (the one at the source location, else the first markup tag). */
export function applyTourTargetPatch(text: string, targetId: string, sourceLoc?: AuthorSourceLoc): string {
  if (text.includes(`data-tour=${JSON.stringify(targetId)}`)) return text;
  const code = codeRanges(text);
  let tag = -1;
  if (sourceLoc) {
    const at = offsetOf(text, sourceLoc);
    if (markupTagAt(text, at) && !inRanges(at, code)) tag = at;
  }
  if (tag < 0) {
    for (const l of lines(text)) {
      const t = l.text.trimStart();
      const at = l.start + (l.text.length - t.length);
      if (t.startsWith('<') && !t.startsWith('</') && !inRanges(at, code) && markupTagAt(text, at)) {
        tag = at;
        break;
      }
    }
  }
  if (tag < 0) throw new Error(`Could not find an open tag for data-tour=${JSON.stringify(targetId)}`);
  const name = afterTagName(text, tag);
  return `${text.slice(0, name)} data-tour=${JSON.stringify(targetId)}${text.slice(name)}`;
}

/** Removes every `data-tour` attribute with that id. */
export function removeTourTarget(text: string, targetId: string): string {
  return text.replace(new RegExp(`\\s*data-tour=(['"])${escapeRe(targetId)}\\1`, 'g'), '');
}

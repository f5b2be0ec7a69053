// Bulk rename, pure part: template parsing, the name transformation, the name rules and the preview.
//
// Regular expressions come from the user and run on file names, so matching is kept apart from the
// rest: `runMatchJob` collects the matches of one pattern over many names (the dialog runs it in a
// worker with a time budget, see bulk-rename-matcher.ts), and everything after it (template
// rendering, numbering, collisions) is plain string work on those match records.

export type BulkRenamePlatform = 'macos' | 'windows' | 'linux';

export interface BulkRenameOptions {
  matchCase: boolean;
  replaceAll: boolean;
  includeExtension: boolean;
}

export const DEFAULT_BULK_RENAME_OPTIONS: Readonly<BulkRenameOptions> = Object.freeze({
  matchCase: true,
  replaceAll: true,
  includeExtension: false,
});

/** The facts of a listing entry the dialog uses. */
export interface BulkRenameItem {
  name: string;
  path: string;
  is_dir: boolean;
  is_file?: boolean;
  size?: number;
  created?: number | null;
  modified?: number | null;
  [key: string]: unknown;
}

export type FileVariableKey = 'currentName' | 'stem' | 'extension' | 'parentName' | 'index' | 'total';
export type BulkRenameModifier = { kind: 'lower' } | { kind: 'upper' } | { kind: 'trim' } | { kind: 'pad'; width: number };

export interface MetadataVariable {
  key: string;
  providerId: string;
  fieldKey: string;
  shortForm?: 'size' | 'created' | 'modified';
}

export type TemplateSegment =
  | { type: 'literal'; text: string }
  | { type: 'file'; key: FileVariableKey; modifiers: BulkRenameModifier[] }
  | ({ type: 'metadata'; modifiers: BulkRenameModifier[] } & MetadataVariable);

export interface ParsedTemplate {
  segments: TemplateSegment[];
  /** Each metadata variable once, in order of first appearance. */
  metadataVariables: MetadataVariable[];
}

export type TemplateParseResult = { ok: true; template: ParsedTemplate } | { ok: false; error: string };

export const BASE_METADATA_PROVIDER_ID = 'korvel.metadata.base';
const FILE_KEYS: readonly FileVariableKey[] = ['currentName', 'stem', 'extension', 'parentName', 'index', 'total'];
const SHORT_METADATA = ['size', 'created', 'modified'] as const;

/** The key under which a metadata variable's values are stored: provider id, NUL, field key. */
export function metadataVariableKey(providerId: string, fieldKey: string): string {
  return `${providerId}\0${fieldKey}`;
}

/** Stem and extension: a folder is all stem; a dot that is first or last gives no extension. */
export function splitBulkRenameName(name: string, isDir: boolean): { stem: string; extension: string } {
  if (isDir) return { stem: name, extension: '' };
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return { stem: name, extension: '' };
  return { stem: name.slice(0, dot), extension: name.slice(dot + 1) };
}

function splitOutsideQuotes(content: string): string[] | null {
  const parts: string[] = [];
  let quoted = false;
  let current = '';
  for (const ch of content) {
    if (ch === '"') quoted = !quoted;
    if (ch === '|' && !quoted) {
      parts.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  if (quoted) return null;
  parts.push(current);
  return parts.map((p) => p.trim());
}

function parseModifier(text: string): BulkRenameModifier | string {
  if (text === '') return 'Empty modifier';
  if (text === 'lower' || text === 'upper' || text === 'trim') return { kind: text };
  const pad = /^pad:(\d+)$/.exec(text);
  if (pad) {
    const width = Number(pad[1]);
    if (!(width >= 1 && width <= 100)) return 'pad width must be between 1 and 100';
    return { kind: 'pad', width };
  }
  return `Unknown variable modifier "${text}"`;
}

const BRACKET_PATH = /^file\.metadata\["([^"\\]+)"\]\["([^"\\]+)"\]$/;

function parseVariable(content: string): Exclude<TemplateSegment, { type: 'literal' }> | string {
  const parts = splitOutsideQuotes(content);
  if (!parts) return 'Unterminated quote in variable';
  const [path, ...rest] = parts;
  let variable: Exclude<TemplateSegment, { type: 'literal' }>;
  const fileKey = path.startsWith('file.') ? path.slice(5) : '';
  const bracket = BRACKET_PATH.exec(path);
  if ((FILE_KEYS as readonly string[]).includes(fileKey)) {
    variable = { type: 'file', key: fileKey as FileVariableKey, modifiers: [] };
  } else if (path.startsWith('file.metadata.') && (SHORT_METADATA as readonly string[]).includes(path.slice(14))) {
    const field = path.slice(14) as (typeof SHORT_METADATA)[number];
    variable = {
      type: 'metadata',
      key: metadataVariableKey(BASE_METADATA_PROVIDER_ID, field),
      providerId: BASE_METADATA_PROVIDER_ID,
      fieldKey: field,
      shortForm: field,
      modifiers: [],
    };
  } else if (bracket) {
    variable = {
      type: 'metadata',
      key: metadataVariableKey(bracket[1], bracket[2]),
      providerId: bracket[1],
      fieldKey: bracket[2],
      modifiers: [],
    };
  } else {
    return `Unknown variable "${path}"`;
  }
  for (const m of rest) {
    const mod = parseModifier(m);
    if (typeof mod === 'string') return mod;
    variable.modifiers.push(mod);
  }
  return variable;
}

export function parseBulkRenameTemplate(template: string): TemplateParseResult {
  const segments: TemplateSegment[] = [];
  const metadataVariables: MetadataVariable[] = [];
  const seen = new Set<string>();
  const literal = (text: string) => {
    const last = segments[segments.length - 1];
    if (last?.type === 'literal') last.text += text;
    else segments.push({ type: 'literal', text });
  };
  let i = 0;
  while (i < template.length) {
    if (template.startsWith('\\{{', i)) {
      literal('{{');
      i += 3;
    } else if (template.startsWith('{{', i)) {
      const close = template.indexOf('}}', i + 2);
      if (close < 0) return { ok: false, error: 'Unclosed variable token' };
      const content = template.slice(i + 2, close);
      if (content.trim() === '') return { ok: false, error: 'Empty variable token' };
      const v = parseVariable(content);
      if (typeof v === 'string') return { ok: false, error: v };
      segments.push(v);
      if (v.type === 'metadata' && !seen.has(v.key)) {
        seen.add(v.key);
        metadataVariables.push({
          key: v.key,
          providerId: v.providerId,
          fieldKey: v.fieldKey,
          ...(v.shortForm ? { shortForm: v.shortForm } : {}),
        });
      }
      i = close + 2;
    } else {
      literal(template[i]);
      i += 1;
    }
  }
  return { ok: true, template: { segments, metadataVariables } };
}

// ---- values -----------------------------------------------------------------------------------

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** A metadata value as template text, or null when it counts as missing. */
export function canonicalBulkRenameValue(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (value instanceof Date) {
    const t = value.getTime();
    if (!Number.isFinite(t)) return null;
    const y = value.getUTCFullYear();
    if (y < 0 || y > 9999) return null;
    return `${String(y).padStart(4, '0')}-${pad2(value.getUTCMonth() + 1)}-${pad2(value.getUTCDate())}`;
  }
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : null;
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'string') return value === '' ? null : value;
  if (Array.isArray(value)) {
    const parts: string[] = [];
    for (const v of value) {
      const t = canonicalBulkRenameValue(v);
      if (t === null) return null;
      parts.push(t);
    }
    return parts.join(', ');
  }
  return null;
}

const PADDABLE = /^([+-]?)(\d+(?:\.\d+)?)$/;

function applyModifiers(text: string, modifiers: readonly BulkRenameModifier[]): string | null {
  let out = text;
  for (const m of modifiers) {
    if (m.kind === 'lower') out = out.toLowerCase();
    else if (m.kind === 'upper') out = out.toUpperCase();
    else if (m.kind === 'trim') out = out.trim();
    else {
      const num = PADDABLE.exec(out);
      if (!num) return null;
      const [, sign, digits] = num;
      out = sign + digits.padStart(Math.max(0, m.width - sign.length), '0');
    }
  }
  return out;
}

export interface VariableContext {
  item: BulkRenameItem;
  index: number;
  total: number;
  /** The stored metadata values of the item, by metadata variable key. */
  metadata?: ReadonlyMap<string, unknown>;
}

function leafOf(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

function parentOf(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const at = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return at < 0 ? '' : trimmed.slice(0, at + 1);
}

/** A variable's text for one item, or null when it is missing. */
export function resolveVariable(segment: Exclude<TemplateSegment, { type: 'literal' }>, ctx: VariableContext): string | null {
  let text: string | null;
  if (segment.type === 'file') {
    const parts = splitBulkRenameName(ctx.item.name, ctx.item.is_dir);
    switch (segment.key) {
      case 'currentName':
        text = ctx.item.name;
        break;
      case 'stem':
        text = parts.stem;
        break;
      case 'extension':
        text = parts.extension;
        break;
      case 'parentName':
        text = leafOf(parentOf(ctx.item.path));
        break;
      case 'index':
        text = String(ctx.index);
        break;
      case 'total':
        text = String(ctx.total);
        break;
    }
  } else {
    text = canonicalBulkRenameValue(ctx.metadata?.get(segment.key));
  }
  return text === null ? null : applyModifiers(text, segment.modifiers);
}

// ---- matching ---------------------------------------------------------------------------------

export type CompiledExpression = { ok: true; source: string; flags: string } | { ok: false; error: string };

export function bulkRenameFlags(options: BulkRenameOptions): string {
  return (options.replaceAll ? 'g' : '') + (options.matchCase ? '' : 'i');
}

/** Checks the pattern's syntax (compiling does not run it) and gives the flags to run it with. */
export function compileBulkRenameExpression(pattern: string, options: BulkRenameOptions): CompiledExpression {
  const flags = bulkRenameFlags(options);
  try {
    new RegExp(pattern, flags);
  } catch (err) {
    const message = err instanceof Error ? err.message : '';
    return { ok: false, error: message || 'Invalid regular expression' };
  }
  return { ok: true, source: pattern, flags };
}

/** One match: where it starts, its text, its numbered captures and, when the pattern names groups, those. */
export interface MatchRecord {
  index: number;
  text: string;
  captures: Array<string | undefined>;
  groups?: Record<string, string | undefined>;
}

export type MatchSet = MatchRecord[];

export interface MatchJob {
  id: number;
  source: string;
  flags: string;
  targets: string[];
}

export type MatchReply =
  | { id: number; type: 'started' }
  | { id: number; type: 'batch'; from: number; sets: MatchSet[] }
  | { id: number; type: 'done' }
  | { id: number; type: 'slow'; index: number; ms: number }
  | { id: number; type: 'error'; message: string };

/**
 * Collects every match (only the first without "g") of the pattern in each target, reporting as it
 * goes so that a watcher can tell a pattern that stopped making progress, and on which target: up to
 * `eachUpTo` targets every result is posted at once, beyond that in batches of `batchMs`. A target
 * that alone takes `slowMs` or more (a file name is short: any sane pattern needs microseconds) ends
 * the job with a "slow" reply naming it. Self-contained on purpose: the worker runs exactly this.
 */
export function runMatchJob(job: MatchJob, post: (reply: MatchReply) => void, batchMs = 25, eachUpTo = 5000, slowMs = 250): void {
  post({ id: job.id, type: 'started' });
  let regex: RegExp;
  try {
    regex = new RegExp(job.source, job.flags);
  } catch (err) {
    post({ id: job.id, type: 'error', message: err instanceof Error ? err.message : 'Invalid regular expression' });
    return;
  }
  const global = regex.flags.includes('g');
  let from = 0;
  let sets: MatchRecord[][] = [];
  let last = Date.now();
  for (let t = 0; t < job.targets.length; t++) {
    const target = job.targets[t];
    const found: MatchRecord[] = [];
    const began = Date.now();
    regex.lastIndex = 0;
    for (;;) {
      const m = regex.exec(target);
      if (!m) break;
      const record: MatchRecord = { index: m.index, text: m[0], captures: m.slice(1) };
      if (m.groups) record.groups = { ...m.groups };
      found.push(record);
      if (!global) break;
      if (m[0] === '') regex.lastIndex += 1;
    }
    const now = Date.now();
    if (now - began >= slowMs) {
      if (sets.length > 0) post({ id: job.id, type: 'batch', from, sets });
      post({ id: job.id, type: 'slow', index: t, ms: now - began });
      return;
    }
    sets.push(found);
    if (job.targets.length <= eachUpTo || now - last >= batchMs) {
      post({ id: job.id, type: 'batch', from, sets });
      from = t + 1;
      sets = [];
      last = now;
    }
  }
  if (sets.length > 0) post({ id: job.id, type: 'batch', from, sets });
  post({ id: job.id, type: 'done' });
}

/** The matches of one pattern over the targets, on this thread (for trusted callers and tests). */
export function matchSync(source: string, flags: string, targets: string[]): MatchSet[] {
  const out: MatchSet[] = [];
  runMatchJob({ id: 0, source, flags, targets }, (r) => {
    if (r.type === 'batch') out.push(...r.sets);
    if (r.type === 'error') throw new Error(r.message);
  });
  return out;
}

/** The number of capture groups of a pattern (compiled, never run on a name). */
export function captureCount(source: string, flags: string): number {
  return new RegExp(`${source}|`, flags.replace('g', '')).exec('')!.length - 1;
}

/** Literal text of a template with "$" capture references expanded for one match. */
export function expandCaptureReferences(text: string, match: MatchRecord, captures: number): string {
  if (!text.includes('$')) return text;
  let out = '';
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch !== '$' || i === text.length - 1) {
      out += ch;
      i += 1;
      continue;
    }
    const next = text[i + 1];
    if (next === '$') {
      out += '$';
      i += 2;
    } else if (next === '&') {
      out += match.text;
      i += 2;
    } else if (next === '<') {
      const close = text.indexOf('>', i + 2);
      const name = close < 0 ? '' : text.slice(i + 2, close);
      if (close >= 0 && match.groups && Object.prototype.hasOwnProperty.call(match.groups, name)) {
        out += match.groups[name] ?? '';
        i = close + 1;
      } else {
        out += '$';
        i += 1;
      }
    } else if (next >= '0' && next <= '9') {
      const two = text[i + 2] !== undefined && text[i + 2] >= '0' && text[i + 2] <= '9' ? Number(next + text[i + 2]) : -1;
      const one = Number(next);
      if (two >= 1 && two <= captures) {
        out += match.captures[two - 1] ?? '';
        i += 3;
      } else if (one >= 1 && one <= captures) {
        out += match.captures[one - 1] ?? '';
        i += 2;
      } else {
        out += '$';
        i += 1;
      }
    } else {
      out += '$';
      i += 1;
    }
  }
  return out;
}

export interface TransformResult {
  status: 'changed' | 'unchanged' | 'invalid';
  proposed: string;
  message?: string;
}

export const MISSING_VALUE_MESSAGE = 'A referenced metadata value is unavailable';

/** The item's target text: the whole name for a folder or with the extension included, else the stem. */
export function bulkRenameTarget(item: BulkRenameItem, options: BulkRenameOptions): string {
  return item.is_dir || options.includeExtension ? item.name : splitBulkRenameName(item.name, false).stem;
}

/**
 * The proposed name of one item from the matches of the pattern in its target text. The name rules
 * are not applied here.
 */
export function transformBulkRenameFile(
  item: BulkRenameItem,
  matches: MatchSet,
  captures: number,
  template: ParsedTemplate,
  options: BulkRenameOptions,
  ctx: Omit<VariableContext, 'item'>,
): TransformResult {
  const target = bulkRenameTarget(item, options);
  if (matches.length === 0) return { status: 'unchanged', proposed: item.name };
  let out = '';
  let at = 0;
  for (const m of matches) {
    out += target.slice(at, m.index);
    for (const seg of template.segments) {
      if (seg.type === 'literal') {
        out += expandCaptureReferences(seg.text, m, captures);
      } else {
        const v = resolveVariable(seg, { ...ctx, item });
        if (v === null) return { status: 'invalid', proposed: item.name, message: MISSING_VALUE_MESSAGE };
        out += v;
      }
    }
    at = m.index + m.text.length;
  }
  out += target.slice(at);
  const ext = item.is_dir || options.includeExtension ? '' : splitBulkRenameName(item.name, false).extension;
  const proposed = ext ? `${out}.${ext}` : out;
  if (proposed === item.name) return { status: 'unchanged', proposed: item.name };
  return { status: 'changed', proposed };
}

// ---- name rules, destinations, nesting --------------------------------------------------------

const WINDOWS_FORBIDDEN = /[<>:"|?*]/;
const WINDOWS_RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

function hasLoneSurrogate(name: string): boolean {
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = name.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i += 1;
      else return true;
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      return true;
    }
  }
  return false;
}

/** The first name rule the proposed name breaks, or null. */
export function validateBulkRenameName(name: string, platform: BulkRenamePlatform): string | null {
  if (name === '') return 'Name cannot be empty';
  if (name === '.' || name === '..') return `"${name}" is not a valid name`;
  if (name.includes('\0')) return 'Name contains a null character';
  if (name.includes('/') || (platform === 'windows' && name.includes('\\'))) return 'Name contains a path separator';
  // A pattern such as "." without the "u" flag can cut a character in two; no file system takes that.
  if (hasLoneSurrogate(name)) return 'Name contains an incomplete Unicode character';
  if (platform === 'windows') {
    if (WINDOWS_FORBIDDEN.test(name)) return 'Name contains a character Windows does not allow';
    if (name.endsWith('.') || name.endsWith(' ')) return 'Windows names cannot end with a dot or space';
    const head = name.split('.')[0].toUpperCase();
    if (WINDOWS_RESERVED.test(head)) return `"${head}" is reserved by Windows`;
  }
  return null;
}

/** The item's folder joined with the proposed name by the path's own separator. */
export function bulkRenameDestination(item: BulkRenameItem, proposed: string): string {
  const sep = item.path.includes('\\') ? '\\' : '/';
  const parent = parentOf(item.path);
  if (parent === '') return proposed;
  return parent.endsWith(sep) || parent.endsWith('/') || parent.endsWith('\\') ? parent + proposed : parent + sep + proposed;
}

/** Whether one selected path lies inside another selected path. */
export function hasNestedBulkRenameSelection(paths: readonly string[]): boolean {
  const key = (p: string) => (p.includes('\\') ? p.toLowerCase() : p);
  const set = new Set(paths.map(key));
  for (const p of paths) {
    const sep = p.includes('\\') ? '\\' : '/';
    const k = key(p);
    for (let at = k.lastIndexOf(sep); at > 0; at = k.lastIndexOf(sep, at - 1)) {
      if (set.has(k.slice(0, at))) return true;
    }
  }
  return false;
}

// ---- preview ----------------------------------------------------------------------------------

export type BulkRenameRowStatus = 'loading' | 'changed' | 'unchanged' | 'invalid';

export interface BulkRenamePreviewRow {
  item: BulkRenameItem;
  proposed: string | null;
  status: BulkRenameRowStatus;
  message?: string;
}

export interface BulkRenamePreview {
  rows: BulkRenamePreviewRow[];
  renameRows: BulkRenamePreviewRow[];
  templateError: string | null;
  patternError: string | null;
}

export interface BulkRenamePreviewInput {
  items: readonly BulkRenameItem[];
  pattern: string;
  template: string;
  options: BulkRenameOptions;
  platform: BulkRenamePlatform;
  metadataValues?: ReadonlyMap<string, ReadonlyMap<string, unknown>>;
  loading?: ReadonlySet<string>;
  /** The matches of the pattern in a target text; by default matched here, on this thread. */
  matchesFor?: (target: string) => MatchSet;
  /** A failure of the matching itself (a pattern that was stopped); shown like a pattern error. */
  patternFailure?: string | null;
}

export const NESTED_SELECTION_MESSAGE = 'Rename parent folders and their selected descendants separately';
export const SAME_DESTINATION_MESSAGE = 'Another selected item has the same proposed destination';
export const LOADING_MESSAGE = 'Loading metadata…';

function allInvalid(items: readonly BulkRenameItem[], message: string): BulkRenamePreviewRow[] {
  return items.map((item) => ({ item, proposed: null, status: 'invalid', message }));
}

export function buildBulkRenamePreview(input: BulkRenamePreviewInput): BulkRenamePreview {
  const { items, options, platform } = input;
  const parsed = parseBulkRenameTemplate(input.template);
  if (!parsed.ok) return { rows: allInvalid(items, parsed.error), renameRows: [], templateError: parsed.error, patternError: null };
  const compiled = compileBulkRenameExpression(input.pattern, options);
  const patternError = !compiled.ok ? compiled.error : (input.patternFailure ?? null);
  if (patternError !== null) return { rows: allInvalid(items, patternError), renameRows: [], templateError: null, patternError };
  if (!compiled.ok) throw new Error('unreachable');
  if (hasNestedBulkRenameSelection(items.map((i) => i.path)))
    return { rows: allInvalid(items, NESTED_SELECTION_MESSAGE), renameRows: [], templateError: null, patternError: null };

  const captures = captureCount(compiled.source, compiled.flags);
  const loading = input.loading ?? new Set<string>();
  const matchesFor = input.matchesFor ?? ((t: string) => matchSync(compiled.source, compiled.flags, [t])[0]);
  const matchCache = new Map<string, MatchSet>();
  const matchesOf = (item: BulkRenameItem) => {
    const target = bulkRenameTarget(item, options);
    let m = matchCache.get(target);
    if (!m) {
      m = matchesFor(target);
      matchCache.set(target, m);
    }
    return m;
  };
  const destKey = (d: string) => (platform === 'windows' ? d.toLowerCase() : d);

  let active = new Set<number>();
  items.forEach((item, i) => {
    if (!loading.has(item.path)) active.add(i);
  });
  let rows: BulkRenamePreviewRow[] = [];
  for (let pass = 0; pass < items.length + 2; pass++) {
    const index = new Map<number, number>();
    let n = 0;
    items.forEach((_, i) => {
      if (active.has(i)) index.set(i, ++n);
    });
    const total = n;
    rows = items.map((item, i): BulkRenamePreviewRow => {
      if (loading.has(item.path)) return { item, proposed: null, status: 'loading', message: LOADING_MESSAGE };
      const r = transformBulkRenameFile(item, matchesOf(item), captures, parsed.template, options, {
        index: index.get(i) ?? 1,
        total,
        metadata: input.metadataValues?.get(item.path),
      });
      if (r.status !== 'changed') return { item, proposed: r.proposed, status: r.status, ...(r.message ? { message: r.message } : {}) };
      const rule = validateBulkRenameName(r.proposed, platform);
      if (rule) return { item, proposed: r.proposed, status: 'invalid', message: rule };
      return { item, proposed: r.proposed, status: 'changed' };
    });
    const byDest = new Map<string, number[]>();
    rows.forEach((row, i) => {
      if (row.status !== 'changed') return;
      const k = destKey(bulkRenameDestination(row.item, row.proposed!));
      const list = byDest.get(k);
      if (list) list.push(i);
      else byDest.set(k, [i]);
    });
    for (const list of byDest.values()) {
      if (list.length < 2) continue;
      for (const i of list) rows[i] = { ...rows[i], status: 'invalid', message: SAME_DESTINATION_MESSAGE };
    }
    const next = new Set<number>();
    rows.forEach((row, i) => {
      if (row.status === 'changed') next.add(i);
    });
    const same = next.size === active.size && [...next].every((i) => active.has(i));
    active = next;
    if (same) break;
  }
  return { rows, renameRows: rows.filter((r) => r.status === 'changed'), templateError: null, patternError: null };
}

// ---- the variable menu ------------------------------------------------------------------------

export interface VariableMenuEntry {
  label: string;
  token: string;
}

export interface VariableMenuGroup {
  title: string;
  entries: VariableMenuEntry[];
}

export interface MetadataProviderLike {
  id: string;
  name: string;
  schema?: { fields: Array<{ key: string; label: string; format?: string; rawKey?: string }> };
}

/** The key a field's logical value (sorting, filtering, templates) is stored under. */
export function metadataLogicKey(field: { key: string; format?: string; rawKey?: string }): string {
  return field.format === 'html' && field.rawKey ? field.rawKey : field.key;
}

export function getBulkRenameVariableGroups(providers: readonly MetadataProviderLike[]): VariableMenuGroup[] {
  const groups: VariableMenuGroup[] = [
    {
      title: 'File',
      entries: [
        { label: 'Current name', token: '{{file.currentName}}' },
        { label: 'Name stem', token: '{{file.stem}}' },
        { label: 'Extension', token: '{{file.extension}}' },
        { label: 'Parent folder name', token: '{{file.parentName}}' },
        { label: 'Index', token: '{{file.index}}' },
        { label: 'Total', token: '{{file.total}}' },
      ],
    },
    {
      title: 'File metadata',
      entries: [
        { label: 'Size', token: '{{file.metadata.size}}' },
        { label: 'Created', token: '{{file.metadata.created}}' },
        { label: 'Modified', token: '{{file.metadata.modified}}' },
      ],
    },
  ];
  const bad = (s: string) => s.includes('"') || s.includes('\\');
  for (const p of providers) {
    if (bad(p.id)) continue;
    const entries = (p.schema?.fields ?? [])
      .filter((f) => !bad(f.key))
      .filter((f) => !(p.id === BASE_METADATA_PROVIDER_ID && (SHORT_METADATA as readonly string[]).includes(metadataLogicKey(f))))
      .map((f) => ({ label: f.label, token: `{{file.metadata["${p.id}"]["${f.key}"]}}` }));
    if (entries.length > 0) groups.push({ title: p.name, entries });
  }
  return groups;
}

/** Inserts a token in place of the selection [start, end) and gives the new text and caret. */
export function insertToken(text: string, token: string, start: number | null, end: number | null): { text: string; caret: number } {
  const s = start ?? text.length;
  const e = end ?? s;
  return { text: text.slice(0, s) + token + text.slice(e), caret: s + token.length };
}

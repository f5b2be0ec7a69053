// Which metadata fields a file shows and how: field selection, sanitising of HTML fields (a fixed
// allow-list), plain texts, sizes, dates, field identities and the raw metadata list.
import { invoke } from '$framework';
import type { MetadataProvider, MetadataSchemaField, PluginFileEntry } from '$plugins/host/types';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import { formatDateRawValue } from '$features/workspace/formatting/date-display-as';
import { metadataSanitizer } from '$plugins/host/metadata-sanitizer';

export const SIZE_FORMATTED_FIELD_KEY = 'sizeFormatted';
export const METADATA_FORMAT_HTML = 'html';
export const RAW_METADATA_JSON_MAX_CHARS = 32 * 1024;
export const ALLOWED_METADATA_HTML_TAGS = [
  'b',
  'strong',
  'i',
  'em',
  'u',
  's',
  'mark',
  'small',
  'sub',
  'sup',
  'p',
  'br',
  'div',
  'span',
  'ul',
  'ol',
  'li',
  'code',
  'pre',
];
export const ALLOWED_METADATA_HTML_ATTRS = ['class'];

export interface MetadataDisplayField {
  label: string;
  value: unknown;
  key: string;
  providerId: string;
  type: MetadataSchemaField['type'];
  icon?: string;
  format?: string;
  rawKey?: string;
}

export interface FileMetadata {
  raw: Record<string, unknown>;
  extracted: Record<string, unknown>;
}

/** Missing, null, or a text that is empty after trimming. */
export function isMetadataValueEmpty(value: unknown): boolean {
  return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
}

const isRegularFile = (file: PluginFileEntry) => !file.is_dir && file.is_file !== false && file.name !== '..';

/** The schema fields of the providers that match the file, in the registry's order, each once. */
function schemaFields(file: PluginFileEntry): Array<{ provider: MetadataProvider; field: MetadataSchemaField }> {
  const seen = new Set<string>();
  const out: Array<{ provider: MetadataProvider; field: MetadataSchemaField }> = [];
  for (const provider of getMetadataRegistry().getProvidersForFile(file)) {
    for (const field of provider.schema?.fields ?? []) {
      const id = `${provider.id}\0${field.key}`;
      if (seen.has(id)) continue;
      seen.add(id);
      out.push({ provider, field });
    }
  }
  return out;
}

export function fileHasMetadataSchema(file: PluginFileEntry): boolean {
  return schemaFields(file).length > 0;
}

export function getMetadataDisplayFields(file: PluginFileEntry, metadata: FileMetadata | null, expanded = false): MetadataDisplayField[] {
  const extracted = metadata?.extracted ?? {};
  return schemaFields(file)
    .map(({ provider, field }) => ({
      label: field.label,
      value: extracted[field.key],
      key: field.key,
      providerId: provider.id,
      type: field.type,
      icon: field.icon,
      format: field.format,
      rawKey: field.rawKey,
    }))
    .filter((f) => expanded || !isMetadataValueEmpty(f.value));
}

export function hasSuppressedMetadataFields(file: PluginFileEntry, metadata: FileMetadata | null): boolean {
  const extracted = metadata?.extracted ?? {};
  return schemaFields(file).some(({ field }) => isMetadataValueEmpty(extracted[field.key]));
}

export function metadataSectionHasContent(file: PluginFileEntry, metadata: FileMetadata | null): boolean {
  return getMetadataDisplayFields(file, metadata).length > 0 || hasSuppressedMetadataFields(file, metadata);
}

export function metadataSectionShouldShow(file: PluginFileEntry, metadata: FileMetadata | null, isLoading = false): boolean {
  if (!isRegularFile(file) || !fileHasMetadataSchema(file)) return false;
  if (isLoading) return true;
  return metadataSectionHasContent(file, metadata);
}

export function resolveMetadataFieldIcon(field: Pick<MetadataDisplayField, 'icon'>): string {
  return field.icon && field.icon.trim() !== '' ? field.icon : 'ostrelan-mono:file-outline-content';
}

// --- HTML ------------------------------------------------------------------------------------------

/** Only the allowed tags and the class attribute, trimmed. */
export function sanitizeMetadataHtml(html: string): string {
  const purify = metadataSanitizer();
  if (!purify) return metadataHtmlToPlainTextWithoutDocument(html);
  return String(purify.sanitize(html, { ALLOWED_TAGS: ALLOWED_METADATA_HTML_TAGS, ALLOWED_ATTR: ALLOWED_METADATA_HTML_ATTRS })).trim();
}

function metadataHtmlToPlainTextWithoutDocument(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, ' ')
    .replace(/<\/(p|div|li|h[1-6])\s*>/gi, ' ')
    .replace(/<[^>]*>/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

export function metadataHtmlToPlainText(html: string): string {
  const clean = sanitizeMetadataHtml(html);
  if (clean === '') return '';
  if (typeof document === 'undefined') return metadataHtmlToPlainTextWithoutDocument(clean);
  const el = document.createElement('div');
  el.innerHTML = clean;
  return (el.textContent ?? '').replace(/\s+/g, ' ').trim();
}

export function toMetadataHtmlCell(raw: unknown): { kind: 'html'; html: string; plainText: string } | undefined {
  if (raw === undefined || raw === null || raw === '') return undefined;
  const html = sanitizeMetadataHtml(String(raw));
  if (html === '') return undefined;
  return { kind: 'html', html, plainText: metadataHtmlToPlainText(html) };
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export function formatMetadataSemiboldHtml(value: string | number): string {
  return `<span class="font-semibold text-txt-secondary">${escapeHtml(String(value))}</span>`;
}

const warnedMissingRawKey = new Set<string>();

export function canRenderMetadataHtml(field: Pick<MetadataDisplayField, 'format' | 'rawKey'>): boolean {
  return field.format === METADATA_FORMAT_HTML && !!field.rawKey && field.rawKey.trim() !== '';
}

export function warnMissingRawKeyForHtml(field: Pick<MetadataDisplayField, 'format' | 'rawKey' | 'key'>, providerId: string): void {
  if (field.format !== METADATA_FORMAT_HTML || canRenderMetadataHtml(field)) return;
  const id = `${providerId}\0${field.key}`;
  if (warnedMissingRawKey.has(id)) return;
  warnedMissingRawKey.add(id);
  console.warn(`Metadata field "${field.key}" of provider "${providerId}" uses format "html" without rawKey; HTML rendering is disabled`);
}

export function getMetadataLogicExtractKey(field: Pick<MetadataDisplayField, 'format' | 'rawKey' | 'key'>): string {
  return canRenderMetadataHtml(field) ? field.rawKey!.trim() : field.key;
}

export function resolveMetadataLogicValue(
  extracted: Record<string, unknown>,
  field: Pick<MetadataDisplayField, 'format' | 'rawKey' | 'key'>,
): unknown {
  const v = extracted[getMetadataLogicExtractKey(field)];
  if (v !== undefined && v !== null) return v;
  if (field.format === METADATA_FORMAT_HTML) {
    const raw = extracted[field.key];
    if (raw !== undefined && raw !== null) {
      const text = metadataHtmlToPlainText(String(raw));
      if (text !== '') return text;
    }
  }
  return undefined;
}

// --- Sizes and dates -------------------------------------------------------------------------------

const UNITS = ['B', 'KB', 'MB', 'GB'];

function sizeParts(bytes: number): [string, string] {
  if (!bytes) return ['0', 'B'];
  const i = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  const n = (bytes / Math.pow(1024, i)).toFixed(1).replace(/\.0$/, '');
  return [n, UNITS[i]];
}

export function formatFileSize(bytes: number): string {
  const [n, u] = sizeParts(bytes);
  return `${n} ${u}`;
}

export function formatFileSizeHtml(bytes: number): string {
  const [n, u] = sizeParts(bytes);
  return `<span class="font-medium text-txt-secondary">${n}</span><span class="text-txt-tertiary"> ${u}</span>`;
}

const EXIF_DATE = /^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/;

export function parseMetadataDateToMs(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (t === '') return null;
  if (/^-?\d+(\.\d+)?$/.test(t)) return Number(t);
  const m = EXIF_DATE.exec(t);
  if (m) {
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
    const ms = d.getTime();
    return Number.isFinite(ms) ? ms : null;
  }
  const parsed = Date.parse(t);
  return Number.isFinite(parsed) ? parsed : null;
}

function scalarText(value: unknown): string {
  if (Array.isArray(value)) return value.map(scalarText).join(', ');
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  if (value instanceof Date) return value.toLocaleString();
  return String(value);
}

/** The field's text; a date in `displayAsId` (else the default format) with the time of day. */
export function formatMetadataFieldPlainText(
  field: Pick<MetadataDisplayField, 'value' | 'format' | 'type'>,
  displayAsId?: string | null,
): string {
  if (isMetadataValueEmpty(field.value)) return '';
  if (field.format === METADATA_FORMAT_HTML) return metadataHtmlToPlainText(String(field.value));
  if (field.type === 'date') {
    const ms = parseMetadataDateToMs(field.value);
    const text = ms === null ? '' : formatDateRawValue(ms, displayAsId, { includeTime: true });
    return text === '' ? scalarText(field.value) : text;
  }
  return scalarText(field.value);
}

// --- Raw metadata ----------------------------------------------------------------------------------

const rawCollator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function rawMetadataEntries(raw: Record<string, unknown> | null | undefined): Array<[string, unknown]> {
  return Object.entries(raw ?? {}).sort(([a], [b]) => rawCollator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0));
}

export function parseRawMetadataJson(value: unknown): unknown[] | Record<string, unknown> | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (t === '' || t.length > RAW_METADATA_JSON_MAX_CHARS) return null;
  if (t[0] !== '{' && t[0] !== '[') return null;
  try {
    const v = JSON.parse(t);
    if (Array.isArray(v)) return v.length > 0 ? v : null;
    if (v && typeof v === 'object') return Object.keys(v).length > 0 ? v : null;
    return null;
  } catch {
    return null;
  }
}

/** The entry with its size and modification time filled in when the listing gave neither. */
export async function hydrateFileEntryForMetadata<T extends PluginFileEntry>(file: T): Promise<T> {
  if (file.is_dir || (file.size ?? 0) !== 0 || (file.modified !== undefined && file.modified !== null)) return file;
  try {
    const st = await invoke<{ size: number; modified: number }>('stat_file_cmd', { path: file.path });
    return { ...file, size: st.size, modified: st.modified };
  } catch {
    return file;
  }
}

/** The merged metadata of a file through the registry; null on failure. */
export async function loadFileMetadata(file: PluginFileEntry): Promise<{ file: PluginFileEntry; metadata: FileMetadata | null }> {
  const full = await hydrateFileEntryForMetadata(file);
  try {
    return { file: full, metadata: await getMetadataRegistry().extractMetadata(full) };
  } catch {
    return { file: full, metadata: null };
  }
}

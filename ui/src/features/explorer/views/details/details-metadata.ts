// Metadata cells of the Details view (shared with captions and calculations): what a metadata column
// shows for an entry, from the pane's metadata value cache.
import { sanitizeMetadataHtml } from '$features/metadata/metadata-display.logic';
import { metadataSanitizer } from '$plugins/host/metadata-sanitizer';
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { ColumnDefinition } from '../columns/column-definitions';
import { formatDate } from './details-format';

export type MetadataCellView =
  | { kind: 'loading' }
  | { kind: 'blank' }
  | { kind: 'text'; text: string }
  | { kind: 'html'; html: string; text: string }
  | { kind: 'number'; value: number | null }
  | { kind: 'boolean'; value: boolean };

export interface MetadataCellSource {
  peek(entry: FileEntry): Record<string, unknown> | null;
  getStatus(entry: FileEntry): 'idle' | 'loading' | 'ready' | 'error';
}

type MetadataColumn = Pick<
  ColumnDefinition,
  'id' | 'render' | 'metadataFieldKey' | 'metadataFieldType' | 'metadataFieldFormat' | 'metadataFieldRawKey'
>;

const BLANK: MetadataCellView = { kind: 'blank' };
const LOADING: MetadataCellView = { kind: 'loading' };

export const isMetadataHtmlFormat = (format: string | undefined) => format === 'html';

/** An HTML field may render its markup when it declares the raw value its logic reads. */
export const canRenderMetadataHtml = (column: MetadataColumn) =>
  isMetadataHtmlFormat(column.metadataFieldFormat) && !!column.metadataFieldRawKey;

/** The plain text of a piece of markup (tags dropped, entities decoded, white space collapsed). */
export function metadataHtmlToPlainText(html: string): string {
  if (typeof DOMParser === 'undefined')
    return html
      .replace(/<[^>]*>/g, ' ')
      .replace(/\s+/g, ' ')
      .trim();
  const doc = new DOMParser().parseFromString(html, 'text/html');
  return (doc.body.textContent ?? '').replace(/\s+/g, ' ').trim();
}

/** A cell's text for a value: lists joined with ", " (empty items skipped), true/false as words, objects blank. */
export function formatExtractedMetadataCell(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value))
    return value
      .map(formatExtractedMetadataCell)
      .filter((t) => t !== '')
      .join(', ');
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'object') return '';
  return String(value).trim();
}

/** The view of one metadata cell; null for a column that is not a metadata column. */
export function getMetadataCellView(entry: FileEntry, column: MetadataColumn, cache: MetadataCellSource | null): MetadataCellView | null {
  if (!column.id.startsWith('meta:') || !column.metadataFieldKey) return null;
  if (entry.name === '..' || entry.is_dir || entry.is_file === false) return BLANK;
  if (!cache) return BLANK;
  if (cache.getStatus(entry) === 'loading') return LOADING;
  const extracted = cache.peek(entry);
  if (!extracted) return BLANK;
  const value = extracted[column.metadataFieldKey];
  if (isMetadataHtmlFormat(column.metadataFieldFormat)) {
    const html = typeof value === 'string' ? value.trim() : '';
    if (!html) return BLANK;
    const text = metadataHtmlToPlainText(html);
    // Markup goes through the page's allow-list sanitiser; where none can run, only its text shows.
    if (canRenderMetadataHtml(column) && metadataSanitizer()) return { kind: 'html', html: sanitizeMetadataHtml(html), text };
    return text ? { kind: 'text', text } : BLANK;
  }
  switch (column.render) {
    case 'boolean':
      return value === null || value === undefined ? BLANK : { kind: 'boolean', value: value === true || value === 'true' };
    case 'number': {
      const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
      return { kind: 'number', value: Number.isFinite(n) ? n : null };
    }
    case 'date': {
      if (value === null || value === undefined || value === '') return BLANK;
      const n = typeof value === 'number' ? value : typeof value === 'string' && /^-?\d+(\.\d+)?$/.test(value.trim()) ? Number(value) : NaN;
      const text = Number.isFinite(n) ? formatDate(n) : String(value);
      return text ? { kind: 'text', text } : BLANK;
    }
    default: {
      const text = formatExtractedMetadataCell(value);
      return text ? { kind: 'text', text } : BLANK;
    }
  }
}

/** The metadata columns among the visible ones. */
export const metadataColumnsOf = <T extends { id: string }>(columns: readonly T[]): T[] => columns.filter((c) => c.id.startsWith('meta:'));

/** The logical value sorting and grouping read: the raw key's value for an HTML field that has one, else the key's. */
export function resolveMetadataLogicValue(
  extracted: Record<string, unknown> | null,
  field: { key: string; format?: string; rawKey?: string },
): unknown {
  if (!extracted) return undefined;
  const logicKey = isMetadataHtmlFormat(field.format) && field.rawKey ? field.rawKey : field.key;
  const v = extracted[logicKey];
  if (v !== undefined && v !== null) return v;
  if (isMetadataHtmlFormat(field.format) && field.rawKey && typeof extracted[field.key] === 'string')
    return metadataHtmlToPlainText(extracted[field.key] as string);
  return undefined;
}

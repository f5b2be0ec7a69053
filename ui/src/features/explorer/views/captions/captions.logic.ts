// Thumbnail captions: which visible columns become caption lines under (or over) a tile, how many
// fixed-height slots a surface keeps, how the name row reads, and what one column shows for one entry.
// Shared by every tiled view (Grid, Masonry, the Gallery filmstrip, Boards cards).
import type { FileEntry } from '$app_core/directory-runtime/types';
import { METADATA_COLUMN_PREFIX, parseMetadataColumnId, parsePropertyColumnId } from '../columns/column-definitions';
import type { ColumnState } from '../columns/column-layout.logic';
import { displayName, getCellDisplayValue, getSizeCellView } from '../details/details-format';
import type { MetadataValueSource, WorkspaceCell, WorkspacePropertyInfo, WorkspaceValueSource } from '../manager/sort.logic';
import { propertyCellView } from '$features/workspace/details/property-cells';
import { rollupPresentationDisplayValue } from '$features/workspace/rollup/rollup-presentation';
import { formatDateRawValue } from '$features/workspace/formatting/date-display-as';
import { formatNumberWithAffix, type NumberFormatConfig } from '$features/workspace/formatting/number-display-as';
import { resolveExplorerDateDisplayAs } from '$features/workspace/formatting/explorer-date-display-as';
import { formulaValuePlainText } from '$features/workspace/formula/result/formula-presentation.logic';

/** Caption lines a fixed-height surface keeps at most. */
export const THUMBNAIL_CAPTION_MAX_LINES = 3;
/** Height of one caption line on a fixed-height surface. */
export const THUMBNAIL_CAPTION_LINE_PX = 16;
/** Height of the file name row. */
export const THUMBNAIL_NAME_ROW_PX = 24;

/** The part of a column the caption rules read. */
export type CaptionColumn = Pick<ColumnState, 'id' | 'label'> &
  Partial<Pick<ColumnState, 'visibilitySource' | 'propertyType' | 'propertyConfig' | 'icon' | 'render'>>;

const isMetadataColumn = (c: Pick<CaptionColumn, 'id'>) => c.id.startsWith(METADATA_COLUMN_PREFIX);

/**
 * The visible columns that may become captions: everything but the name, and no metadata field that
 * Details showed automatically (only fields the user showed by hand become captions).
 */
export function thumbnailCaptionEligibleColumns<C extends CaptionColumn>(visible: readonly C[]): C[] {
  return visible.filter((c) => c.id !== 'name' && !(isMetadataColumn(c) && c.visibilitySource === 'auto'));
}

/** All eligible columns in natural-height mode; the first three on fixed-height surfaces. */
export function thumbnailCaptionColumns<C extends CaptionColumn>(visible: readonly C[], naturalHeight: boolean): C[] {
  const eligible = thumbnailCaptionEligibleColumns(visible);
  return naturalHeight ? eligible : eligible.slice(0, THUMBNAIL_CAPTION_MAX_LINES);
}

/** Fixed caption slots: none in natural-height mode, else one per eligible column up to three. */
export function thumbnailCaptionSlotCount(visible: readonly CaptionColumn[], naturalHeight: boolean): number {
  if (naturalHeight) return 0;
  return Math.min(THUMBNAIL_CAPTION_MAX_LINES, thumbnailCaptionEligibleColumns(visible).length);
}

/** Natural-height captions align left; fixed-height ones left with at least one slot, else centred. */
export function thumbnailTextAlignClass(naturalHeight: boolean, slotCount: number): 'kor-caption--left' | 'kor-caption--center' {
  return naturalHeight || slotCount > 0 ? 'kor-caption--left' : 'kor-caption--center';
}

export interface CaptionOption {
  id: string;
  value: string;
  color?: string;
}

const OPTION_TYPES = new Set(['select', 'status', 'multi-select', 'tags']);

/** The selected options of a select, status, multi-select or tags value, in the property's option order. */
export function thumbnailCaptionSelectedOptions(
  property: Pick<WorkspacePropertyInfo, 'type' | 'options'> | undefined,
  value: unknown,
): CaptionOption[] {
  if (!property || !OPTION_TYPES.has(property.type)) return [];
  const raw = Array.isArray(value) ? value : value === null || value === undefined || value === '' ? [] : [value];
  const wanted = new Set(raw.filter((v): v is string => typeof v === 'string'));
  if (wanted.size === 0) return [];
  const options = [...(property.options ?? [])].sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0));
  return options.filter((o) => wanted.has(o.id)).map((o) => ({ id: o.id, value: o.value, ...(o.color ? { color: o.color } : {}) }));
}

export interface CaptionNameOptions {
  /** The folder search results are relative to; empty outside search results. */
  searchBasePath?: string;
  showExtensions: boolean;
}

/** The name row: the path relative to the search base in search results (the name when empty), else the name. */
export function captionNameText(
  entry: Pick<FileEntry, 'name' | 'path' | 'is_dir'>,
  options: CaptionNameOptions,
): { text: string; tooltip: string } {
  const base = options.searchBasePath ?? '';
  const shown = displayName(entry, options.showExtensions);
  if (!base) return { text: shown, tooltip: entry.name };
  const prefix = base.endsWith('/') ? base : `${base}/`;
  let relative = entry.path.startsWith(prefix) ? entry.path.slice(prefix.length) : '';
  if (relative && !options.showExtensions && !entry.is_dir) {
    const slash = relative.lastIndexOf('/');
    relative = relative.slice(0, slash + 1) + displayName({ name: relative.slice(slash + 1), is_dir: false }, false);
  }
  return { text: relative || shown, tooltip: entry.path };
}

/** What one caption item shows. */
export type CaptionPresentation =
  | { kind: 'blank' }
  | { kind: 'loading' }
  | { kind: 'text'; text: string; tooltip?: string }
  | { kind: 'html'; html: string; text: string }
  | { kind: 'number'; text: string }
  | { kind: 'boolean'; value: boolean }
  | { kind: 'rating'; value: number }
  | { kind: 'relation'; targets: { name: string; icon?: string }[] }
  | { kind: 'options'; options: CaptionOption[] };

export interface CaptionValueContext {
  metadata?: MetadataValueSource | null;
  workspace?: WorkspaceValueSource | null;
  showExtensions: boolean;
  /** The active saved view, for its per-column date formats. */
  view?: { displayAsOverrides?: Record<string, string> | null } | null;
}

const BLANK: CaptionPresentation = { kind: 'blank' };
const absent = (v: unknown) => v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);

/** A number as the Details cell shows it: with the affix of the property's "Display as" format. */
export function numberWithAffix(value: number, config: Record<string, unknown> | undefined): string {
  return formatNumberWithAffix(value, (config ?? null) as NumberFormatConfig | null);
}

function plainPresentation(value: unknown): CaptionPresentation {
  if (absent(value)) return BLANK;
  if (typeof value === 'boolean') return { kind: 'boolean', value };
  if (typeof value === 'number') return Number.isFinite(value) ? { kind: 'number', text: String(value) } : BLANK;
  if (Array.isArray(value))
    return { kind: 'text', text: value.map((v) => (typeof v === 'object' ? JSON.stringify(v) : String(v))).join(', ') };
  if (typeof value === 'object') return { kind: 'text', text: JSON.stringify(value) };
  return { kind: 'text', text: String(value) };
}

/** A cell without its stored form (a source that only keeps the plain value), as the stored fields. */
function storedFromScalar(type: string, value: unknown): Record<string, unknown> {
  if (type === 'date' || type === 'calendar') return { valueDate: value };
  if (type === 'time') return { valueNumber: value };
  return Array.isArray(value) ? { rollupValues: value } : typeof value === 'number' ? { valueNumber: value } : {};
}

/** Dates, times and Rollup results in the text the Details cells show for them. */
function formattedCellPresentation(
  column: CaptionColumn,
  type: string,
  cell: WorkspaceCell,
  ctx: CaptionValueContext,
): CaptionPresentation {
  const stored = cell.stored ?? storedFromScalar(type, cell.value);
  const def = { id: column.id, render: column.render ?? 'text', propertyType: type, propertyConfig: column.propertyConfig };
  const view = propertyCellView(def, { status: 'ready', value: stored }, { showExtensions: ctx.showExtensions, view: ctx.view });
  if (view.kind === 'rollup') {
    const p = view.presentation;
    if (p.kind === 'blank') return BLANK;
    if (p.kind === 'pending') return { kind: 'loading' };
    const text = String(rollupPresentationDisplayValue(p));
    return text === '' ? BLANK : { kind: 'text', text, tooltip: p.title || text };
  }
  return view.kind === 'text' ? { kind: 'text', text: view.text } : BLANK;
}

type FormulaValueLike = { kind?: string; start?: unknown; end?: unknown; includeTime?: unknown; items?: unknown };

/** A Formula value as text, dates in the column's format (as the Details cell draws them). */
function formulaValueText(value: FormulaValueLike | null | undefined, column: CaptionColumn, ctx: CaptionValueContext): string {
  if (!value) return '';
  if (value.kind === 'date') {
    if (typeof value.start !== 'number' || !Number.isFinite(value.start)) return '';
    const includeTime = value.includeTime === true;
    const id = resolveExplorerDateDisplayAs(
      { id: column.id, propertyType: 'formula', propertyConfig: column.propertyConfig },
      ctx.view,
      includeTime,
    );
    const first = formatDateRawValue(value.start, id, { includeTime });
    const end = typeof value.end === 'number' && Number.isFinite(value.end) ? formatDateRawValue(value.end, id, { includeTime }) : '';
    return end ? `${first} – ${end}` : first;
  }
  if (value.kind === 'list') {
    return (Array.isArray(value.items) ? (value.items as FormulaValueLike[]) : [])
      .map((v) => formulaValueText(v, column, ctx))
      .filter((t) => t !== '')
      .join(', ');
  }
  return formulaValuePlainText(value as never);
}

function propertyPresentation(
  entry: FileEntry,
  column: CaptionColumn,
  propertyId: string,
  ctx: CaptionValueContext,
  cards: boolean,
): CaptionPresentation {
  const source = ctx.workspace;
  if (!source) return BLANK;
  const property = source.property(propertyId);
  const type = property?.type ?? column.propertyType ?? 'text';
  const cell: WorkspaceCell | undefined = source.cell(entry, propertyId);
  if (!cell) return BLANK;
  if (cell.state === 'loading' || cell.state === 'pending') return { kind: 'loading' };
  if (cell.state === 'error') return { kind: 'text', text: 'Error', tooltip: typeof cell.value === 'string' ? cell.value : 'Error' };
  const value = cell.value;
  const config = column.propertyConfig;
  switch (type) {
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? { kind: 'number', text: numberWithAffix(value, config) } : BLANK;
    case 'rating':
      return typeof value === 'number' && value > 0 ? { kind: 'rating', value } : BLANK;
    case 'boolean':
      return typeof value === 'boolean' ? { kind: 'boolean', value } : BLANK;
    case 'select':
    case 'status':
    case 'multi-select':
    case 'tags': {
      const options = thumbnailCaptionSelectedOptions(property ?? { type, options: [] }, value);
      if (options.length === 0) return BLANK;
      return cards ? { kind: 'options', options } : { kind: 'text', text: options.map((o) => o.value).join(', ') };
    }
    case 'relation': {
      const list = Array.isArray(value) ? value : [];
      const targets = list
        .map((t) => {
          if (typeof t === 'string') return { name: t.split('/').pop() ?? t };
          const r = t as { name?: unknown; path?: unknown; icon?: unknown; isDir?: unknown };
          const raw = typeof r.name === 'string' ? r.name : typeof r.path === 'string' ? (r.path.split('/').pop() ?? '') : '';
          const name = displayName({ name: raw, is_dir: r.isDir === true }, ctx.showExtensions);
          return typeof r.icon === 'string' ? { name, icon: r.icon } : { name };
        })
        .filter((t) => t.name !== '');
      return targets.length > 0 ? { kind: 'relation', targets } : BLANK;
    }
    case 'date':
    case 'calendar':
    case 'time':
    case 'rollup':
      return formattedCellPresentation(column, type, cell, ctx);
    case 'formula': {
      const result = (cell.stored?.formulaResult as { value?: FormulaValueLike } | undefined)?.value;
      if (result && (result.kind === 'date' || result.kind === 'list')) {
        const text = formulaValueText(result, column, ctx);
        return text ? { kind: 'text', text } : BLANK;
      }
      if (typeof value === 'number' && Number.isFinite(value)) return { kind: 'number', text: numberWithAffix(value, config) };
      return plainPresentation(value);
    }
    default:
      return plainPresentation(value);
  }
}

/**
 * What a caption item shows for one column of one entry. `cards` is true in natural-height mode,
 * where select-like values become option chips; elsewhere they read as text joined with ", ".
 */
export function captionPresentation(
  entry: FileEntry,
  column: CaptionColumn,
  ctx: CaptionValueContext,
  cards: boolean,
): CaptionPresentation {
  const meta = parseMetadataColumnId(column.id);
  if (meta) {
    if (!ctx.metadata || entry.is_dir || entry.name === '..') return BLANK;
    const value = ctx.metadata.value(entry, meta.providerId, meta.fieldKey);
    if (value === undefined) return BLANK;
    return plainPresentation(value);
  }
  if (column.id === 'size') return { kind: 'text', text: getSizeCellView(entry).text };
  const propertyId = parsePropertyColumnId(column.id);
  if (propertyId) return propertyPresentation(entry, column, propertyId, ctx, cards);
  const text = getCellDisplayValue(entry, column, undefined, { showExtensions: ctx.showExtensions, view: ctx.view });
  return text ? { kind: 'text', text } : BLANK;
}

/** The plain text of a presentation, as a tooltip reads it. */
export function captionPresentationText(p: CaptionPresentation): string {
  switch (p.kind) {
    case 'blank':
      return '';
    case 'loading':
      return '…';
    case 'text':
    case 'number':
      return p.text;
    case 'html':
      return p.text;
    case 'boolean':
      return p.value ? 'Yes' : 'No';
    case 'rating':
      return '★'.repeat(Math.max(0, Math.min(5, Math.round(p.value))));
    case 'relation':
      return p.targets.map((t) => t.name).join(', ');
    case 'options':
      return p.options.map((o) => o.value).join(', ');
  }
}

/** "Label: value"; a blank item's tooltip is the label alone. */
export function captionTooltip(column: Pick<CaptionColumn, 'label'>, p: CaptionPresentation): string {
  if (p.kind === 'blank') return column.label;
  if (p.kind === 'text' && p.tooltip) return `${column.label}: ${p.tooltip}`;
  return `${column.label}: ${captionPresentationText(p)}`;
}

/** True when captions of these columns need the metadata of a file (so a demand is registered). */
export function captionsNeedMetadata(columns: readonly Pick<CaptionColumn, 'id'>[], entry: Pick<FileEntry, 'is_dir' | 'name'>): boolean {
  return !entry.is_dir && entry.name !== '..' && columns.some(isMetadataColumn);
}

/** True when captions of these columns need workspace cells. */
export function captionsNeedWorkspaceCells(columns: readonly Pick<CaptionColumn, 'id'>[]): boolean {
  return columns.some((c) => parsePropertyColumnId(c.id) !== null);
}

export type { WorkspacePropertyInfo };

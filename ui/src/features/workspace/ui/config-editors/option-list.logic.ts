// What the option list shows and offers: the options a query keeps, whether a typed text may become a
// new option, whether rows may be dragged, and the order a drag produces.
import type { PropertyOption } from '../../global-tags/global-properties';

export type { PropertyOption };

export type OptionListMode = 'value' | 'configuration';

/** The property types whose options keep a user order (Status keeps its stored order). */
const REORDERABLE_TYPES = new Set(['select', 'multi-select', 'tags']);

/** The property types that carry options in `config.options`. */
export const OPTION_PROPERTY_TYPES: ReadonlySet<string> = new Set(['select', 'multi-select', 'tags', 'status']);

export function filterOptions<T extends Pick<PropertyOption, 'value'>>(options: readonly T[], query: string): T[] {
  if (query.trim() === '') return [...options];
  const needle = query.toLowerCase();
  return options.filter((o) =>
    String(o.value ?? '')
      .toLowerCase()
      .includes(needle),
  );
}

/** The text a query would create, or null: non-blank after trimming and equal to no option ignoring case. */
export function creatableText(options: readonly Pick<PropertyOption, 'value'>[], query: string, canCreate: boolean): string | null {
  if (!canCreate) return null;
  const text = query.trim();
  if (text === '') return null;
  const lower = text.toLowerCase();
  if (options.some((o) => String(o.value ?? '').toLowerCase() === lower)) return null;
  return text;
}

export function emptyListText(query: string): string {
  return query.trim() !== '' ? 'No matching options' : 'No options available';
}

export function optionTypeAllowsReorder(propertyType: string | null | undefined): boolean {
  return typeof propertyType === 'string' && REORDERABLE_TYPES.has(propertyType);
}

export function canReorderOptionList(args: {
  propertyId?: string | null;
  propertyType?: string | null;
  hasReorder: boolean;
  query: string;
}): boolean {
  return !!args.propertyId && optionTypeAllowsReorder(args.propertyType) && args.hasReorder && args.query.trim() === '';
}

/** The ids with the one at `from` moved to `to` (indices into the list; out of range: unchanged). */
export function moveIndex<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length || from === to) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

/** Chips show an icon only for Tags: a selectable row its own icon, a non-selectable one its icon or the default. */
export function chipIconFor(
  propertyType: string | null | undefined,
  option: Pick<PropertyOption, 'icon'>,
  selectable: boolean,
  defaultIcon: string,
): string | undefined {
  if (propertyType !== 'tags') return undefined;
  if (selectable) return option.icon ?? undefined;
  return option.icon ?? defaultIcon;
}

/**
 * The order a drag shows before it is dropped: started from the list's order, moved on every preview
 * step; a drop answers the new order only when it differs, a cancel forgets it.
 */
export class DraftOrder {
  #start: string[] = [];
  order: string[] | null = null;

  move(current: readonly string[], from: number, to: number): string[] {
    if (!this.order) {
      this.#start = [...current];
      this.order = [...current];
    }
    this.order = moveIndex(this.order, from, to);
    return this.order;
  }

  /** The dropped order when it changed, else null; the draft ends either way. */
  drop(): string[] | null {
    const next = this.order;
    this.order = null;
    return next && !sameOrder(next, this.#start) ? next : null;
  }

  cancel(): void {
    this.order = null;
  }
}

// The property a board's columns come from: the property types that can give columns, a property's
// name as the board shows it, the pane's stored choice or else the default, and a new choice. The Boards
// view and the view's configuration panel both choose with these.

/** The property types whose options can be a board's columns. */
export const BOARD_COLUMN_PROPERTY_TYPES: readonly string[] = ['status', 'select', 'tags', 'multi-select'];

export interface BoardOption {
  id: string;
  value: string;
  color?: unknown;
  icon?: string | null;
  sortOrder?: number;
}

export interface BoardProperty {
  id: string;
  type: string;
  name?: string;
  displayName?: string;
  icon?: string | null;
  config?: { options?: readonly BoardOption[] | null; [k: string]: unknown } | null;
}

/** What the choice reads and changes of a pane. */
export interface BoardColumnPane {
  view: { boardsColumnProperty: string | null };
  requestActiveViewSemanticDemand?(): void;
}

export const propertyDisplayName = (p: Pick<BoardProperty, 'id' | 'name' | 'displayName'>): string => p.displayName || p.name || p.id;

export const isBoardColumnProperty = (p: Pick<BoardProperty, 'type'> | undefined | null): boolean =>
  !!p && BOARD_COLUMN_PROPERTY_TYPES.includes(p.type);

/** The first status property, else select, else tags, else multi-select (schema order within a type). */
export function defaultBoardsColumnPropertyId(properties: readonly BoardProperty[]): string | null {
  for (const type of BOARD_COLUMN_PROPERTY_TYPES) {
    const first = properties.find((p) => p.type === type);
    if (first) return first.id;
  }
  return null;
}

/** The stored choice while it names an eligible property, else the default. The stored id is never rewritten. */
export function resolveBoardsColumnPropertyId(properties: readonly BoardProperty[], stored: string | null | undefined): string | null {
  if (stored) {
    const id = stored.startsWith('prop_') ? stored.slice(5) : stored;
    const p = properties.find((x) => x.id === id);
    if (p && isBoardColumnProperty(p)) return p.id;
  }
  return defaultBoardsColumnPropertyId(properties);
}

/** The eligible column properties, in schema order. */
export function eligibleBoardColumnProperties(properties: readonly BoardProperty[]): BoardProperty[] {
  return properties.filter((p) => isBoardColumnProperty(p));
}

/** Makes a property the pane's board column property and asks for its cells. */
export function setBoardColumnProperty(pane: BoardColumnPane, id: string): void {
  pane.view.boardsColumnProperty = id;
  pane.requestActiveViewSemanticDemand?.();
}

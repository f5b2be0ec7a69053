// The places a caret moving up or down stops at, in document order, depth first: every paragraph,
// heading, list item and quote node, every table cell (header row, then body rows, left to right) and
// every code block. Other kinds are passed over; the body of a collapsed toggle is not on screen.
import type { EditorBlock, TableCellRef } from '../model/types';

export interface CaretStop {
  blockId: string;
  cell?: TableCellRef;
}

const TEXT_STOPS = new Set(['paragraph', 'heading', 'listItem', 'blockquote', 'codeFence']);

export function caretStops(blocks: readonly EditorBlock[]): CaretStop[] {
  const out: CaretStop[] = [];
  const walk = (list: readonly EditorBlock[]) => {
    for (const b of list) {
      if (TEXT_STOPS.has(b.type)) out.push({ blockId: b.id });
      else if (b.type === 'table') {
        const cols = (b.data.headers ?? []).length;
        for (let row = -1; row < (b.data.rows ?? []).length; row++)
          for (let column = 0; column < cols; column++) out.push({ blockId: b.id, cell: { row, column } });
      }
      if (b.children && !(b.type === 'toggle' && b.data.collapsed)) walk(b.children);
    }
  };
  walk(blocks);
  return out;
}

function same(a: CaretStop, b: CaretStop): boolean {
  return (
    a.blockId === b.blockId && (a.cell?.row ?? null) === (b.cell?.row ?? null) && (a.cell?.column ?? null) === (b.cell?.column ?? null)
  );
}

export function nextCaretStop(blocks: readonly EditorBlock[], from: CaretStop, direction: 'up' | 'down'): CaretStop | null {
  const stops = caretStops(blocks);
  let i = stops.findIndex((s) => same(s, from));
  if (i < 0 && from.cell) {
    // Leaving a table from a cell: from its first stop upwards, from its last downwards.
    const cells = stops.map((s, k) => [s, k] as const).filter(([s]) => s.blockId === from.blockId);
    if (cells.length) i = direction === 'up' ? cells[0][1] : cells[cells.length - 1][1];
  }
  if (i < 0) return null;
  if (from.cell && direction === 'up') while (i > 0 && stops[i - 1].blockId === from.blockId) i--;
  if (from.cell && direction === 'down') while (i < stops.length - 1 && stops[i + 1].blockId === from.blockId) i++;
  return stops[direction === 'up' ? i - 1 : i + 1] ?? null;
}

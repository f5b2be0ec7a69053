import { describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import {
  GROUP_KEY_EMPTY,
  bucketRowsByColumn,
  clampColumnWidth,
  compareCellValues,
  flattenGroupView,
  sortRows,
  stableGroupKey,
  type ColumnDef,
  type SortState,
} from './data-table.logic';
import { createTable } from './table.svelte';
import DataTable from './DataTable.svelte';

type R = { v: unknown; n?: string };
const col: ColumnDef<R> = { id: 'v', header: 'V', accessorKey: 'v', sortable: true };
const vals = (rows: readonly R[]) => rows.map((r) => r.v);

describe('sorting', () => {
  it.each<[string, unknown[], SortState | null, unknown[]]>([
    ['empty values last, ascending', [3, null, 1], { columnId: 'v', direction: 'asc' }, [1, 3, null]],
    ['empty values last, descending', [3, undefined, 1], { columnId: 'v', direction: 'desc' }, [3, 1, undefined]],
    ['mixed kinds by text', ['b', 'a', 10], { columnId: 'v', direction: 'asc' }, [10, 'a', 'b']],
    ['numbers by value, not text', [10, 9, 100], { columnId: 'v', direction: 'asc' }, [9, 10, 100]],
    ['equal rows keep their order', [1, 1, 1], { columnId: 'v', direction: 'desc' }, [1, 1, 1]],
    ['no sort keeps the data order', [3, 1, 2], null, [3, 1, 2]],
    ['an unknown column keeps the data order', [3, 1, 2], { columnId: 'zz', direction: 'asc' }, [3, 1, 2]],
  ])('%s', (_n, input, sort, expected) => {
    expect(
      vals(
        sortRows(
          input.map((v) => ({ v })),
          [col],
          sort,
        ),
      ),
    ).toEqual(expected);
  });

  it('is stable and uses a column sortFn (negated for descending)', () => {
    const data: R[] = [
      { v: 'bb', n: '1' },
      { v: 'a', n: '2' },
      { v: 'cc', n: '3' },
      { v: 'd', n: '4' },
    ];
    const byLength: ColumnDef<R> = { ...col, sortFn: (x, y) => String(x.v).length - String(y.v).length };
    expect(sortRows(data, [byLength], { columnId: 'v', direction: 'asc' }).map((r) => r.n)).toEqual(['2', '4', '1', '3']);
    expect(sortRows(data, [byLength], { columnId: 'v', direction: 'desc' }).map((r) => r.n)).toEqual(['1', '3', '2', '4']);
  });

  it('compares cell values in the default ascending order', () => {
    expect([
      compareCellValues(null, undefined),
      compareCellValues(null, 1),
      compareCellValues(1, null),
      Math.sign(compareCellValues(2, 10)),
    ]).toEqual([0, 1, -1, -1]);
  });
});

describe('grouping', () => {
  it.each<[unknown, string]>([
    [null, GROUP_KEY_EMPTY],
    [undefined, GROUP_KEY_EMPTY],
    [1, 'n:1'],
    ['1', 's:1'],
    [true, 'b:true'],
    [[1, 'a'], 'a:[1,"a"]'],
    [{ b: 1, a: 2 }, 'o:{"a":2,"b":1}'],
    [10n, 'x:10'],
  ])('key of %s is %s', (value, key) => {
    expect(stableGroupKey(value)).toBe(key);
  });

  it('falls back to the text form of an object that is not JSON', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(stableGroupKey(cyclic)).toBe('o:[object Object]');
  });

  it('buckets by first appearance, sorts by value and puts the empty group last', () => {
    const rows: R[] = [2, '2', null, 1, 2, undefined].map((v) => ({ v }));
    const groups = bucketRowsByColumn(rows, col);
    expect(groups.map((g) => [g.key, g.value, g.firstRowIndex, g.rowIndices])).toEqual([
      ['n:1', 1, 3, [3]],
      ['n:2', 2, 0, [0, 4]],
      ['s:2', '2', 1, [1]],
      [GROUP_KEY_EMPTY, null, 2, [2, 5]],
    ]);
    const flat = flattenGroupView(groups);
    expect(flat.map((i) => (i.type === 'group' ? `G${i.group.key}` : `${i.rowIndex}/${i.stripe}`))).toEqual([
      'Gn:1',
      '3/0',
      'Gn:2',
      '0/1',
      '4/2',
      'Gs:2',
      '1/3',
      `G${GROUP_KEY_EMPTY}`,
      '2/4',
      '5/5',
    ]);
  });
});

describe('table state', () => {
  function setup(data: R[]) {
    const reports: { sort: (SortState | null)[]; selection: string[][] } = { sort: [], selection: [] };
    let rows = $state(data);
    const t = createTable<R>({
      get data() {
        return rows;
      },
      columns: [col, { id: 'n', header: 'N', accessorFn: (r) => r.n, minWidth: 80, maxWidth: 200 }, { id: 'x', header: 'X' }],
      getRowId: (r) => String(r.n),
      onSortChange: (s) => reports.sort.push(s),
      onSelectionChange: (s) => reports.selection.push([...s].sort()),
    });
    return { t, reports, setRows: (r: R[]) => (rows = r) };
  }
  const five = () => ['e', 'c', 'a', 'd', 'b'].map((v, i) => ({ v, n: String(i) }));

  it('cycles the sort ascending, descending, none and reports each change', () => {
    const { t, reports } = setup(five());
    t.toggleSort('v');
    expect(vals(t.rows)).toEqual(['a', 'b', 'c', 'd', 'e']);
    t.toggleSort('v');
    expect(vals(t.rows)).toEqual(['e', 'd', 'c', 'b', 'a']);
    t.toggleSort('v');
    expect(vals(t.rows)).toEqual(['e', 'c', 'a', 'd', 'b']);
    t.toggleSort('n'); // not sortable
    expect(reports.sort).toEqual([{ columnId: 'v', direction: 'asc' }, { columnId: 'v', direction: 'desc' }, null]);
  });

  it.each<[string, [number, { shiftKey?: boolean; metaKey?: boolean; ctrlKey?: boolean }?][], string[]]>([
    ['a plain click selects one row', [[1], [3]], ['3']],
    ['Shift-click without an earlier click selects the row alone', [[2, { shiftKey: true }]], ['2']],
    ['Shift-click adds the range from the anchor', [[1], [3, { shiftKey: true }]], ['1', '2', '3']],
    ['Shift-click upwards adds to what is selected', [[4], [0, { metaKey: true }], [2, { shiftKey: true }]], ['0', '1', '2', '4']],
    ['Command-click on a selected row removes it', [[1], [2, { metaKey: true }], [1, { metaKey: true }]], ['2']],
    ['Control-click adds', [[1], [4, { ctrlKey: true }]], ['1', '4']],
  ])('%s', (_n, clicks, expected) => {
    const { t, reports } = setup(five());
    for (const [index, event] of clicks) t.selectRow(t.rowIdAt(index), index, event);
    expect([...t.selectedIds].sort()).toEqual(expected);
    expect(reports.selection.at(-1)).toEqual(expected);
  });

  it('selects all, none and toggles; rows keep their ids whatever the sort', () => {
    const { t, setRows } = setup(five());
    expect([t.allSelected, t.someSelected]).toEqual([false, false]);
    t.selectRow('2', 2, null); // "a"
    expect([t.allSelected, t.someSelected]).toEqual([false, true]);
    t.toggleSort('v');
    expect(vals(t.rows.filter((r) => t.isSelected(t.getRowId(r, 0))))).toEqual(['a']);
    t.toggleSelectAll();
    expect([t.allSelected, t.someSelected, t.selectedIds.size]).toEqual([true, false, 5]);
    t.toggleSelectAll();
    expect(t.selectedIds.size).toBe(0);
    t.selectAll();
    t.deselectAll();
    expect(t.selectedIds.size).toBe(0);
    setRows([]);
    expect(t.allSelected).toBe(false);
  });

  it("keeps each row's data index whatever the sort", () => {
    const { t } = setup(five());
    t.toggleSort('v');
    expect(t.rows.map((_r, i) => t.dataIndexAt(i))).toEqual([2, 4, 1, 3, 0]);
    expect(t.rows.map((_r, i) => t.rowIdAt(i))).toEqual(['2', '4', '1', '3', '0']);
  });

  it('clamps resized widths and resolves the defaults', () => {
    const { t } = setup(five());
    expect(t.columns.map((c) => c.width)).toEqual([150, 150, 150]);
    t.resizeColumn('v', 20); // default minimum 50
    t.resizeColumn('n', 500); // its maximum
    t.resizeColumn('x', 90);
    expect(t.columns.map((c) => c.width)).toEqual([50, 200, 90]);
    expect(clampColumnWidth({ minWidth: 80 }, 20)).toBe(80);
  });
});

describe('DataTable', () => {
  function mountTable(props: Record<string, unknown>) {
    const target = document.createElement('div');
    document.body.appendChild(target);
    const app = mount(DataTable, { target, props: props as never });
    flushSync();
    return {
      target,
      rows: () => [...target.querySelectorAll('.kor-data-table__body .kor-data-table__row:not(.kor-data-table__row--group)')],
      destroy() {
        unmount(app);
        target.remove();
      },
    };
  }

  it('draws only the visible rows plus overscan in a virtual body of 50,000 rows', () => {
    const Real = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(private cb: () => void) {}
      observe() {
        this.cb();
      }
      disconnect() {}
      unobserve() {}
    } as unknown as typeof ResizeObserver;
    const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get() {
        return (this as HTMLElement).classList.contains('kor-data-table__scroll') ? 480 : 0;
      },
    });
    try {
      const data = Array.from({ length: 50000 }, (_, i) => ({ name: `row ${i}` }));
      const t = mountTable({
        data,
        columns: [{ id: 'name', header: 'Name', accessorKey: 'name' }],
        virtualScroll: true,
        maxHeight: 480,
        rowHeight: 34,
      });
      const count = t.rows().length;
      expect(count).toBeGreaterThan(10);
      expect(count).toBeLessThanOrEqual(26);
      expect((t.target.querySelector('.kor-data-table__body') as HTMLElement).style.height).toBe(`${50000 * 34}px`);
      const scroller = t.target.querySelector('.kor-data-table__scroll') as HTMLElement;
      scroller.scrollTop = 34 * 30000;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
      const first = t.rows()[0] as HTMLElement;
      expect(first.textContent?.trim()).toBe('row 29995');
      expect(t.rows().length).toBeLessThanOrEqual(26);
      t.destroy();
    } finally {
      globalThis.ResizeObserver = Real;
      if (clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight);
    }
  });

  it('sorts from the header, selects rows, groups and shows "No data"', () => {
    const clicks: string[] = [];
    const data = [
      { n: 'b', g: 2 },
      { n: 'a', g: 1 },
      { n: 'c', g: 2 },
    ];
    const columns: ColumnDef<{ n: string; g: number }>[] = [
      { id: 'n', header: 'Name', accessorKey: 'n', sortable: true },
      { id: 'g', header: 'Group', accessorKey: 'g', cellType: 'number' },
    ];
    const t = mountTable({ data, columns, selectable: true, onRowClick: (r: { n: string }) => clicks.push(r.n) });
    const names = () => t.rows().map((r) => r.querySelectorAll('[role="cell"]')[1].textContent?.trim());
    expect(names()).toEqual(['b', 'a', 'c']);
    (t.target.querySelector('.kor-data-table__th--sortable') as HTMLElement).click();
    flushSync();
    expect(names()).toEqual(['a', 'b', 'c']);
    (t.rows()[1] as HTMLElement).click();
    flushSync();
    expect(clicks).toEqual(['b']);
    expect(t.rows()[1].classList.contains('kor-data-table__row--selected')).toBe(true);
    // A click in the selection column is no row click.
    (t.rows()[2].querySelector('[role="checkbox"]') as HTMLElement).click();
    flushSync();
    expect(clicks).toEqual(['b']);
    expect(t.rows().filter((r) => r.classList.contains('kor-data-table__row--selected')).length).toBe(2);
    t.destroy();

    const g = mountTable({ data, columns, groupBy: 'g' });
    const headers = [...g.target.querySelectorAll('.kor-data-table__row--group')].map((h) => h.textContent?.trim());
    expect(headers).toEqual(['1', '2']);
    g.destroy();

    const e = mountTable({ data: [], columns });
    expect(e.target.querySelector('.kor-data-table__empty')?.textContent?.trim()).toBe('No data');
    e.destroy();
  });
});

import { workspaceValueSource } from '$features/workspace/manager/value-source';
import { propertyCellText, propertyCellView } from '$features/workspace/details/property-cells';
import { rollupPresentationDisplayValue } from '$features/workspace/rollup/rollup-presentation';
import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  captionNameText,
  captionPresentation,
  captionPresentationText,
  captionTooltip,
  thumbnailCaptionColumns,
  thumbnailCaptionEligibleColumns,
  thumbnailCaptionSelectedOptions,
  thumbnailCaptionSlotCount,
  thumbnailTextAlignClass,
  type CaptionColumn,
} from './captions.logic';
import { CellDemandCoordinator, MetadataDemandCoordinator } from './caption-demand';

const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const col = (id: string, extra: Partial<CaptionColumn> = {}): CaptionColumn => ({ id, label: id, ...extra });

describe('caption columns', () => {
  const name = col('name');
  const size = col('size');
  const kind = col('type');
  const modified = col('modified');
  const autoMeta = col('meta:image:width', { visibilitySource: 'auto' });
  const userMeta = col('meta:image:height', { visibilitySource: 'user' });
  const prop = col('prop_1', { propertyType: 'text' });

  it.each([
    ['name never becomes a caption', [name, size], ['size']],
    ['automatic metadata fields are left out, shown-by-hand ones stay', [name, autoMeta, userMeta], ['meta:image:height']],
    ['properties and built-ins in order', [prop, name, kind, size], ['prop_1', 'type', 'size']],
  ])('%s', (_, visible, ids) => {
    expect(thumbnailCaptionEligibleColumns(visible).map((c) => c.id)).toEqual(ids);
  });

  it('natural height takes every eligible column, fixed height the first three', () => {
    const visible = [name, size, kind, modified, prop];
    expect(thumbnailCaptionColumns(visible, true)).toHaveLength(4);
    expect(thumbnailCaptionColumns(visible, false).map((c) => c.id)).toEqual(['size', 'type', 'modified']);
  });

  it.each([
    [[name, size, kind], true, 0, 'kor-caption--left'],
    [[name, size, kind], false, 2, 'kor-caption--left'],
    [[name, size, kind, modified, prop], false, 3, 'kor-caption--left'],
    [[name], false, 0, 'kor-caption--center'],
    [[name], true, 0, 'kor-caption--left'],
  ])('slots and alignment %#', (visible, natural, slots, align) => {
    const n = thumbnailCaptionSlotCount(visible, natural);
    expect(n).toBe(slots);
    expect(thumbnailTextAlignClass(natural, n)).toBe(align);
  });
});

describe('caption values', () => {
  const options = [
    { id: 'b', value: 'Beta', sortOrder: 2, color: 'blue' },
    { id: 'a', value: 'Alpha', sortOrder: 1 },
    { id: 'c', value: 'Gamma', sortOrder: 3 },
  ];

  it('selected options follow the option order, not the value order; other types have none', () => {
    expect(thumbnailCaptionSelectedOptions({ type: 'tags', options }, ['c', 'a']).map((o) => o.value)).toEqual(['Alpha', 'Gamma']);
    expect(thumbnailCaptionSelectedOptions({ type: 'select', options }, 'b').map((o) => o.value)).toEqual(['Beta']);
    expect(thumbnailCaptionSelectedOptions({ type: 'text', options }, 'b')).toEqual([]);
    expect(thumbnailCaptionSelectedOptions({ type: 'tags', options }, null)).toEqual([]);
  });

  const cells: Record<string, { value: unknown; state?: string }> = {
    n: { value: 12.5 },
    r: { value: 4 },
    b: { value: false },
    t: { value: ['c', 'b'] },
    f: { value: 3 },
    l: { value: null, state: 'loading' },
  };
  const types: Record<string, string> = { n: 'number', r: 'rating', b: 'boolean', t: 'tags', f: 'formula', l: 'formula', x: 'text' };
  const workspace = {
    property: (id: string) => ({ id, type: types[id], options }),
    cell: (_f: FileEntry, id: string) => cells[id],
  };
  const ctx = {
    workspace,
    metadata: { fieldType: () => undefined, value: (_: FileEntry, __: string, key: string) => (key === 'w' ? 640 : undefined) },
    showExtensions: true,
  };
  const affix = { displayAs: 'number-custom', customNumberAffix: { prefix: '$', suffix: 'USD' } };

  it.each([
    ['number with affixes', col('prop_n', { propertyConfig: affix }), true, { kind: 'number', text: '$12.5 USD' }],
    ['rating', col('prop_r'), true, { kind: 'rating', value: 4 }],
    ['boolean', col('prop_b'), true, { kind: 'boolean', value: false }],
    [
      'tags as chips in cards',
      col('prop_t'),
      true,
      {
        kind: 'options',
        options: [
          { id: 'b', value: 'Beta', color: 'blue' },
          { id: 'c', value: 'Gamma' },
        ],
      },
    ],
    ['tags as text elsewhere', col('prop_t'), false, { kind: 'text', text: 'Beta, Gamma' }],
    ['formula number', col('prop_f'), true, { kind: 'number', text: '3' }],
    ['a pending formula is loading', col('prop_l'), true, { kind: 'loading' }],
    ['no cell is blank', col('prop_x'), true, { kind: 'blank' }],
    ['metadata value', col('meta:image:w'), true, { kind: 'number', text: '640' }],
    ['metadata not there yet is blank', col('meta:image:h'), true, { kind: 'blank' }],
    ['size', col('size'), true, { kind: 'text', text: '2 KB' }],
    ['kind', col('type'), true, { kind: 'text', text: 'Image' }],
  ])('%s', (_, column, cards, want) => {
    expect(captionPresentation(file('p.png', { size: 2048 }), column, ctx, cards)).toEqual(want);
  });

  it('folders read "Directory" for size and never ask metadata', () => {
    const folder = file('f', { is_dir: true, is_file: false });
    expect(captionPresentation(folder, col('size'), ctx, true)).toEqual({ kind: 'text', text: 'Directory' });
    expect(captionPresentation(folder, col('meta:image:w'), ctx, true)).toEqual({ kind: 'blank' });
  });

  it('tooltips read label and value; booleans Yes or No; blank items only the label', () => {
    expect(captionTooltip({ label: 'Size' }, { kind: 'text', text: '2 KB' })).toBe('Size: 2 KB');
    expect(captionTooltip({ label: 'Done' }, { kind: 'boolean', value: true })).toBe('Done: Yes');
    expect(captionTooltip({ label: 'Notes' }, { kind: 'blank' })).toBe('Notes');
  });

  it.each([
    [{}, false, 'a.tar.gz', 'a.tar.gz'],
    [{ showExtensions: false }, false, 'a.tar', 'a.tar.gz'],
    [{ searchBasePath: '/d' }, true, 'sub/a.tar.gz', '/d/sub/a.tar.gz'],
    [{ searchBasePath: '/d', showExtensions: false }, true, 'sub/a.tar', '/d/sub/a.tar.gz'],
  ])('name row %#', (opts, inSearch, text, tooltip) => {
    const entry = file('a.tar.gz', { path: inSearch ? '/d/sub/a.tar.gz' : '/d/a.tar.gz' });
    expect(captionNameText(entry, { showExtensions: true, ...opts })).toEqual({ text, tooltip });
  });
});

describe('caption demand', () => {
  /** A fake observer: tests set which elements intersect, per observer. */
  function observers() {
    const made: { cb: IntersectionObserverCallback; margin: string; els: Set<Element> }[] = [];
    const factory = (cb: IntersectionObserverCallback, o: IntersectionObserverInit) => {
      const rec = { cb, margin: o.rootMargin ?? '', els: new Set<Element>() };
      made.push(rec);
      return {
        observe: (e: Element) => rec.els.add(e),
        unobserve: (e: Element) => rec.els.delete(e),
        disconnect: () => rec.els.clear(),
      } as unknown as IntersectionObserver;
    };
    const report = (which: 0 | 1, el: Element, inside: boolean) =>
      made[which].cb([{ target: el, isIntersecting: inside } as IntersectionObserverEntry], {} as IntersectionObserver);
    return { factory, report, made };
  }
  const tick = () => new Promise<void>((r) => queueMicrotask(r));

  it('asks visible, then overscan, then releases, once per microtask, and releases on unmount', async () => {
    const log: string[] = [];
    const sink = {
      request: (p: string, pr: string, o: string) => log.push(`req ${p} ${pr} ${o}`),
      release: (p: string, o: string) => log.push(`rel ${p} ${o}`),
    };
    const { factory, report, made } = observers();
    let empty = 0;
    const c = new MetadataDemandCoordinator(null, sink, () => empty++, factory);
    expect(made[1].margin).toBe('100% 100% 100% 100%');
    const el = document.createElement('div');
    const off = c.register(el, '/d/a.jpg', 'o1');
    await tick();
    expect(log).toEqual([]);
    report(1, el, true);
    report(0, el, true);
    await tick();
    expect(log).toEqual(['req /d/a.jpg visible o1']);
    report(0, el, false);
    await tick();
    report(1, el, false);
    await tick();
    expect(log.slice(1)).toEqual(['req /d/a.jpg overscan o1', 'rel /d/a.jpg o1']);
    report(0, el, true);
    await tick();
    off();
    expect(log.slice(3)).toEqual(['req /d/a.jpg visible o1', 'rel /d/a.jpg o1']);
    expect(empty).toBe(1);
  });

  it('without intersection observation every entry counts as visible', async () => {
    const log: string[] = [];
    const c = new MetadataDemandCoordinator(null, { request: (p, pr) => log.push(`${p} ${pr}`), release: () => {} }, () => {}, null);
    c.register(document.createElement('div'), '/d/a', 'o');
    await tick();
    expect(log).toEqual(['/d/a visible']);
  });

  it('cell demand sends the full lists and clears them with its last caption', async () => {
    const sent: unknown[] = [];
    const sink = {
      setDemand: (o: string, v: unknown, s: unknown) => sent.push({ v, s }),
      clearDemand: (o: string) => sent.push(`clear ${o}`),
    };
    const { factory, report } = observers();
    const c = new CellDemandCoordinator(null, sink, () => {}, factory);
    const a = document.createElement('div');
    const b = document.createElement('div');
    const offA = c.register(a, () => [{ memberId: 'm1', propertyId: 'p' }]);
    const offB = c.register(b, () => [{ memberId: 'm2', propertyId: 'p' }]);
    report(0, a, true);
    report(1, a, true);
    report(1, b, true);
    await tick();
    expect(sent.at(-1)).toEqual({ v: [{ memberId: 'm1', propertyId: 'p' }], s: [{ memberId: 'm2', propertyId: 'p' }] });
    offA();
    offB();
    expect(sent.at(-1)).toBe(`clear ${c.owner}`);
  });
});

describe('caption values read as the Details cells', () => {
  // One stored cell of every kind, read through the workspace value source the views use.
  const options = [
    { id: 'o1', value: 'Draft', color: 'blue' },
    { id: 'o2', value: 'Final' },
  ];
  const day = Date.UTC(2026, 11, 29);
  const rows: [string, Record<string, unknown>, Record<string, unknown>?][] = [
    ['text', { valueText: 'hello' }],
    ['url', { valueText: 'https://example.org/a' }],
    ['number', { valueNumber: 12.5 }, { displayAs: 'number-currency-usd' }],
    ['time', { valueNumber: 9000 }],
    ['date', { valueDate: 1798502400000, valueDateIncludeTime: false }],
    ['date', { valueDate: 1798502400000, valueDateEnd: 1798588800000, valueDateIncludeTime: true }],
    ['calendar', { valueDate: day, valueDateIncludeTime: false }],
    ['calendar', { valueDate: day, valueDateEnd: day + 2 * 86400000, valueDateIncludeTime: false }, { displayAs: 'date-iso' }],
    ['select', { valueText: 'o1' }],
    ['status', { valueText: 'o2' }],
    ['multi-select', { selectedOptions: ['o1', 'o2'] }],
    ['tags', { selectedOptions: ['o2'] }],
    ['relation', { relations: [{ filename: 'Acme.md' }] }],
    ['rollup', { valueNumber: 7 }, { rollupOutputType: 'number' }],
    ['rollup', { valueDate: 1798502400000 }, { rollupOutputType: 'date', displayAs: 'date-iso' }],
    ['rollup', { rollupValues: ['Report.pdf', 'Notes.md'] }, { rollupOutputType: 'list' }],
    [
      'formula',
      { formulaResult: { status: 'ready', value: { kind: 'date', start: 1798502400000, includeTime: false } } },
      { displayAs: 'date-iso' },
    ],
    ['formula', { formulaResult: { status: 'ready', value: { kind: 'number', value: 3 } } }],
  ];

  function source(type: string, stored: Record<string, unknown>, config: Record<string, unknown> = {}) {
    const manager = {
      properties: [{ id: 'p', type, name: 'P', config: { ...config, options } }],
      getPropertyValueState: () => ({ status: 'ready' as const, value: stored as never }),
    };
    return workspaceValueSource(manager);
  }

  it.each(rows.flatMap(([type, stored, config]) => [true, false].map((cards) => [type, stored, config, cards] as const)))(
    '%s %j %j (cards %s)',
    (type, stored, config, cards) => {
      const column = {
        ...col('prop_p', { label: 'P', propertyType: type, propertyConfig: { ...config, options } }),
        render: 'text' as const,
      };
      const p = captionPresentation(file('a.md'), column, { workspace: source(type, stored, config), showExtensions: true }, cards);
      const shown = captionPresentationText(p);
      const details = propertyCellView(column, { status: 'ready', value: stored }, { showExtensions: true });
      const want = details.kind === 'rollup' ? String(rollupPresentationDisplayValue(details.presentation)) : propertyCellText(details);
      expect(shown).not.toBe('');
      // A raw stored number (epoch milliseconds, seconds) never reaches a card.
      for (const raw of [stored.valueDate, stored.valueDateEnd, type === 'time' ? stored.valueNumber : undefined])
        if (typeof raw === 'number') expect(shown).not.toContain(String(raw));
      if (type === 'formula' && (stored.formulaResult as { value: { kind: string } }).value.kind === 'date')
        expect(shown).toBe('2026-12-29');
      else expect(shown).toBe(want);
    },
  );

  it('a saved view’s per-column format wins on cards as in the table', () => {
    const column = col('prop_p', { label: 'P', propertyType: 'date', propertyConfig: {}, render: 'text' });
    const p = captionPresentation(
      file('a.md'),
      column,
      {
        workspace: source('date', { valueDate: Date.UTC(2026, 0, 5, 12) }),
        showExtensions: true,
        view: { displayAsOverrides: { prop_p: 'date-iso' } },
      },
      true,
    );
    expect(p).toEqual({ kind: 'text', text: '2026-01-05' });
    expect(
      captionPresentation(
        file('a.md'),
        col('prop_p', { propertyType: 'time' }),
        { workspace: source('time', { valueNumber: 9000 }), showExtensions: true },
        true,
      ),
    ).toEqual({ kind: 'text', text: '02:30:00' });
  });
});

// The Page's projection of a member's properties: emptiness per type, what stays visible while cells
// load, the full order after reordering the visible rows, and the name a committed title stands for.
import { describe, expect, it } from 'vitest';
import {
  isPagePropertyValueEmpty,
  orderedPageProperties,
  reorderPageVisibleProjection,
  visiblePageProperties,
  type PageCellStatus,
} from './page-projection';
import { pageTitleCommitName, pageTitleText, renamedSiblingPath } from './page-title';
import { isPageActionTarget, pageEmptyState, presentedPageTabShowsPage } from './page-actions';

describe('isPagePropertyValueEmpty', () => {
  const cases: [string, Record<string, unknown> | null, boolean][] = [
    ['text', null, true],
    ['text', { valueText: '   ' }, true],
    ['text', { valueText: ' a ' }, false],
    ['url', { valueText: '' }, true],
    ['select', { valueText: '' }, true],
    ['status', { valueText: 'opt-1' }, false],
    ['multi-select', { selectedOptions: [] }, true],
    ['tags', { selectedOptions: ['t'] }, false],
    ['relation', { relations: [] }, true],
    ['relation', { relations: [{ fileId: 'x' }] }, false],
    ['rollup', { rollupUnavailable: true }, false],
    ['rollup', { rollupValues: [] }, true],
    ['rollup', { valueNumber: 0 }, false],
    ['rollup', { valueDate: 1700000000000 }, false],
    ['formula', { formulaResult: { status: 'ready', value: { kind: 'empty' } } }, true],
    ['formula', { formulaResult: { status: 'ready', value: { kind: 'text', value: 'x' } } }, false],
    ['formula', { formulaResult: { status: 'pending' } }, false],
    ['date', { valueDate: null }, true],
    ['calendar', { valueDate: 0 }, false],
    ['number', { valueNumber: 0 }, false],
    ['number', { valueNumber: Number.NaN }, true],
    ['time', {}, true],
    ['boolean', { valueBoolean: false }, false],
    ['boolean', {}, true],
    ['rating', { valueNumber: 0 }, true],
    ['rating', { valueNumber: 3 }, false],
    ['unknown-type', { valueText: 'x' }, true],
  ];
  it.each(cases)('%s %j → empty %s', (type, value, empty) => {
    expect(isPagePropertyValueEmpty({ id: 'p', type }, value)).toBe(empty);
  });
});

describe('visiblePageProperties', () => {
  const props = [
    { id: 'a', type: 'text' },
    { id: 'b', type: 'rating' },
    { id: 'c', type: 'boolean' },
    { id: 'd', type: 'text' },
  ];
  const config = { propertyOrder: ['d', 'a', 'b', 'c'], propertyVisibility: { d: 'hidden' as const } };

  it('keeps a "not-empty" property while its cell loads and drops it once it is ready and empty', () => {
    const loading: Record<string, PageCellStatus> = { a: 'loading', b: 'unknown', c: 'loading', d: 'ready' };
    expect(visiblePageProperties(props, config, {}, false, loading).map((p) => p.id)).toEqual(['a', 'b', 'c']);
    const ready: Record<string, PageCellStatus> = { a: 'ready', b: 'ready', c: 'ready', d: 'ready' };
    const values = { a: { valueText: '' }, b: { valueNumber: 0 }, c: { valueBoolean: false } };
    expect(visiblePageProperties(props, config, values, false, ready).map((p) => p.id)).toEqual(['c']);
  });

  it('shows "always" when empty, hides "hidden" when set, and shows everything in page order when expanded', () => {
    const ready: Record<string, PageCellStatus> = { a: 'ready', b: 'ready', c: 'ready', d: 'ready' };
    const cfg = { propertyOrder: ['d', 'a', 'b', 'c'], propertyVisibility: { a: 'always' as const, d: 'hidden' as const } };
    const values = { d: { valueText: 'set' } };
    expect(visiblePageProperties(props, cfg, values, false, ready).map((p) => p.id)).toEqual(['a']);
    expect(visiblePageProperties(props, cfg, values, true, ready).map((p) => p.id)).toEqual(['d', 'a', 'b', 'c']);
  });

  it('orders by the configuration, dropping unknown ids and appending unlisted ones', () => {
    expect(orderedPageProperties(props, { propertyOrder: ['c', 'zz', 'a', 'c'] }).map((p) => p.id)).toEqual(['c', 'a', 'b', 'd']);
  });
});

describe('reorderPageVisibleProjection', () => {
  it('moving the second visible row above the first leaves a hidden property between them in place', () => {
    // Full order a, h (hidden), b: dragging b above a.
    expect(reorderPageVisibleProjection(['a', 'h', 'b'], ['a', 'b'], ['b', 'a'])).toEqual(['b', 'h', 'a']);
  });
  it('keeps hidden properties at both ends and fills visible slots in the new order', () => {
    expect(reorderPageVisibleProjection(['h1', 'a', 'b', 'h2', 'c'], ['a', 'b', 'c'], ['c', 'a', 'b'])).toEqual([
      'h1',
      'c',
      'a',
      'h2',
      'b',
    ]);
  });
  it('refuses an order that is not a permutation of the visible rows', () => {
    expect(reorderPageVisibleProjection(['a', 'b'], ['a', 'b'], ['a', 'a'])).toBeNull();
    expect(reorderPageVisibleProjection(['a', 'b'], ['a', 'b'], ['a'])).toBeNull();
    expect(reorderPageVisibleProjection(['a', 'b'], ['a', 'b'], ['a', 'x'])).toBeNull();
  });
});

describe('page title', () => {
  const notes = { name: 'notes.md', path: '/w/notes.md' };
  it('commits "plan" for notes.md as plan.md with extensions hidden', () => {
    expect(pageTitleText(notes, false)).toBe('notes');
    expect(pageTitleCommitName(notes, 'plan', false)).toBe('plan.md');
    expect(pageTitleCommitName(notes, ' plan.md ', true)).toBe('plan.md');
  });
  it('treats empty or unchanged drafts as nothing to rename', () => {
    expect(pageTitleCommitName(notes, '   ', false)).toBeNull();
    expect(pageTitleCommitName(notes, 'notes', false)).toBeNull();
    expect(pageTitleCommitName(notes, 'notes.md', true)).toBeNull();
  });
  it('shows folders and names without an extension in full', () => {
    const folder = { name: 'v1.2', path: '/w/v1.2', is_dir: true };
    expect(pageTitleText(folder, false)).toBe('v1.2');
    expect(pageTitleCommitName(folder, 'v2', false)).toBe('v2');
    expect(pageTitleText({ name: '.env', path: '/w/.env' }, false)).toBe('.env');
    expect(pageTitleCommitName({ name: 'README', path: '/w/README' }, 'READ', false)).toBe('READ');
  });
  it('builds the renamed path beside the old one in its separator', () => {
    expect(renamedSiblingPath('/w/a/notes.md', 'plan.md')).toBe('/w/a/plan.md');
    expect(renamedSiblingPath('C:\\w\\notes.md', 'plan.md')).toBe('C:\\w\\plan.md');
  });
});

describe('isPageActionTarget', () => {
  it.each([
    [{ path: '/w/a.txt', name: 'a.txt', is_file: true }, true],
    [{ path: '/w/sub', name: 'sub', is_dir: true }, true],
    [{ path: '/w', name: '..', is_dir: true }, false],
    [{ path: '', name: 'x', is_file: true }, false],
    [null, false],
  ])('%j → %s', (file, expected) => {
    expect(isPageActionTarget(file)).toBe(expected);
  });
});

describe('the panel without a Page', () => {
  it.each([
    [{ inTab: true, target: true, inWorkspace: true }, 'Page open in tab'],
    [{ inTab: false, target: false, inWorkspace: true }, 'Select an item'],
    [{ inTab: false, target: true, inWorkspace: false }, 'Not in a workspace folder'],
    [{ inTab: false, target: true, inWorkspace: true }, 'Item not indexed'],
  ])('%j → %s', (o, title) => {
    expect(pageEmptyState(o).title).toBe(title);
  });

  it('stands aside only for a page tab showing the same path in Page mode', () => {
    const tab = (type: string, state: unknown) => ({ moduleInstance: { type, state } });
    const path = '/w/a.txt';
    expect(presentedPageTabShowsPage([tab('korvel.module.page-tab', { subjectPath: path, contentMode: 'page' })], path)).toBe(true);
    expect(presentedPageTabShowsPage([tab('korvel.module.page-tab', { subjectPath: path, contentMode: 'file' })], path)).toBe(false);
    expect(presentedPageTabShowsPage([tab('korvel.module.page-tab', { subjectPath: '/w/b.txt', contentMode: 'page' })], path)).toBe(false);
    expect(presentedPageTabShowsPage([tab('korvel.module.help', { subjectPath: path, contentMode: 'page' })], path)).toBe(false);
  });
});

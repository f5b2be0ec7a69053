import { describe, expect, it, vi } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { nameCellText } from './details-format';
import {
  addPropertyButtonLeft,
  anchorOffset,
  buildGroupedItems,
  OVERLAY_SCROLLBAR_HIT_WIDTH,
  topItemAnchor,
  verticalScrollbarOverlap,
} from './details-layout';
import { DETAILS_SETTINGS, detailsConfigurationItems, resolveDetailsOptions } from './details-options';
import { listingIconFor } from './file-icon';
import { DirectoryColumnLayoutService } from '../services/directory-column-layout.service';
import type { ColumnLayoutChangedPayload } from '../services/column-layout-bundle.logic';

const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const dir = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: true, is_file: false, size: 0 });

describe('view options', () => {
  it('the saved view override wins, then the stored setting, then the default; wrong types are skipped', () => {
    expect(resolveDetailsOptions(undefined)).toEqual({
      alternateRowBackground: true,
      showColoredGroupBackgrounds: false,
      showColumnBorders: false,
      showRowBorders: false,
    });
    const stored = { alternateRowBackground: false, showRowBorders: true, showColumnBorders: 'yes' };
    expect(resolveDetailsOptions(stored, { showRowBorders: false, showColoredGroupBackgrounds: true })).toEqual({
      alternateRowBackground: false,
      showColoredGroupBackgrounds: true,
      showColumnBorders: false,
      showRowBorders: false,
    });
    expect(DETAILS_SETTINGS.title).toBe('Details View');
    expect(DETAILS_SETTINGS.fields.map((f) => [f.key, f.default, f.label])).toEqual([
      ['alternateRowBackground', true, 'Alternating background'],
      ['showColoredGroupBackgrounds', false, 'Colored groups'],
      ['showColumnBorders', false, 'Show column borders'],
      ['showRowBorders', false, 'Show row borders'],
    ]);
  });

  it('configuration rows: density and calculation row of the pane, then the four options stored as plugin settings', () => {
    const pane = { view: { compactRows: false }, columns: { calculationRowVisible: true, setCalculationRowVisible: vi.fn() } };
    const set = vi.fn(async () => {});
    const items = detailsConfigurationItems(pane, { settings: { getAll: () => ({ showRowBorders: true }), set } });
    expect(items.map((i) => (i.type === 'separator' ? '-' : `${i.id}=${i.value}`))).toEqual([
      'compact-rows=false',
      'calculation-row=true',
      '-',
      'alternate-row-background=true',
      'show-colored-group-backgrounds=false',
      'show-column-borders=false',
      'show-row-borders=true',
    ]);
    expect(items.every((i) => i.type === 'separator' || i.preventClose)).toBe(true);
    const byId = (id: string) =>
      items.find((i) => i.type === 'boolean' && i.id === id) as Extract<(typeof items)[number], { type: 'boolean' }>;
    byId('compact-rows').onchange(true);
    byId('calculation-row').onchange(false);
    byId('show-column-borders').onchange(true);
    expect(pane.view.compactRows).toBe(true);
    expect(pane.columns.setCalculationRowVisible).toHaveBeenCalledWith(false);
    expect(set).toHaveBeenCalledWith('showColumnBorders', true);
  });
});

describe('name cell', () => {
  it.each([
    [
      'outside a search: the name, tooltip the name',
      { active: false, basePath: '/d' },
      '/d/sub/report.pdf',
      true,
      'report.pdf',
      'report.pdf',
    ],
    [
      'a hit below the base: its relative path, tooltip the full path',
      { active: true, basePath: '/d' },
      '/d/sub/report.pdf',
      true,
      'sub/report.pdf',
      '/d/sub/report.pdf',
    ],
    [
      'extensions off: only the last extension of the leaf goes',
      { active: true, basePath: '/d/' },
      '/d/a.b/report.final.pdf',
      false,
      'a.b/report.final',
      '/d/a.b/report.final.pdf',
    ],
    ['no base: the name', { active: true, basePath: '' }, '/x/report.pdf', true, 'report.pdf', '/x/report.pdf'],
    ['a hit outside the base: the name', { active: true, basePath: '/d' }, '/e/report.pdf', true, 'report.pdf', '/e/report.pdf'],
  ])('%s', (_what, search, path, showExtensions, text, tooltip) => {
    const entry = file(path.split('/').pop()!, { path });
    expect(nameCellText(entry, showExtensions, search)).toEqual({ text, tooltip });
  });
});

describe('group toggle keeps the top item', () => {
  const a = [file('a1'), file('a2'), file('a3')];
  const b = [file('b1'), file('b2')];
  const groups = [
    { id: 'A', label: 'A', files: a },
    { id: 'B', label: 'B', files: b },
  ];
  const h = () => 42;

  it('a row keeps its place when a group above it collapses; a row of the collapsed group falls back to its header', () => {
    const open = buildGroupedItems(groups, () => false, h);
    const b1 = open.items.findIndex((i) => i.kind === 'row' && i.entry.name === 'b1');
    const anchor = topItemAnchor(open, open.items[b1].offset + 10)!;
    expect(anchor).toEqual({ kind: 'row', path: '/d/b1', groupId: 'B' });
    const collapsedA = buildGroupedItems(groups, (id) => id === 'A', h);
    expect(anchorOffset(collapsedA, anchor)).toBe(32 + 40); // A's header, then B's header with its gap
    const a2 = topItemAnchor(open, 32 + 42 + 5)!;
    expect(a2).toEqual({ kind: 'row', path: '/d/a2', groupId: 'A' });
    expect(anchorOffset(collapsedA, a2)).toBe(0);
    const header = topItemAnchor(open, open.items.find((i) => i.kind === 'header' && i.group.id === 'B')!.offset)!;
    expect(anchorOffset(collapsedA, header)).toBe(32);
    expect(
      anchorOffset(
        buildGroupedItems([], () => false, h),
        header,
      ),
    ).toBe(0);
  });
});

describe('listing icons', () => {
  const sources = {
    cloudLocations: [{ path: '/home/u/Dropbox', label: 'Dropbox', provider: 'Dropbox' }],
    favorites: [
      { id: 'docs', kind: 'location', label: 'Docs', path: '/home/u/Documents', icon: 'mdi:file-document-outline', iconColor: null },
    ],
    systemPaths: {},
  } as unknown as Parameters<typeof listingIconFor>[1];

  it.each([
    ['a cloud root takes its provider icon', dir('/home/u/Dropbox/'), 'mdi:dropbox'],
    ['a folder inside it is a plain folder', dir('/home/u/Dropbox/x'), 'vscode-icons:default-folder'],
    ['a user folder kept as a favourite takes its icon', dir('/home/u/Documents'), 'mdi:file-document-outline'],
    ['a hidden folder stays a folder', dir('/home/u/.config'), 'vscode-icons:default-folder'],
    ['a file keeps its type icon', file('a.pdf', { path: '/home/u/Dropbox' }), 'material-icon-theme:pdf'],
    ['".." is a plain folder', { ...dir('/home/u/Dropbox'), name: '..' }, 'vscode-icons:default-folder'],
  ])('%s', (_what, entry, icon) => expect(listingIconFor(entry, sources).icon).toBe(icon));
});

describe('live sync of column layouts', () => {
  const change: ColumnLayoutChangedPayload = {
    browsedPath: '/d/x',
    savedViewsCount: 0,
    activeSavedViewId: null,
    columnConfig: [{ id: 'name', visible: true, width: 300, order: 0, frozen: false }],
    calculationRowVisible: true,
    sourcePaneId: 'p1',
  };
  const pane = (id: string, path: string, overlay = false) => ({
    id,
    navigation: { currentPath: path },
    columns: { isBroadSearchOverlayActive: overlay, restoreLayoutBundle: vi.fn() },
  });

  it('other panes on the same folder take it silently; the source, other folders and a broad search overlay do not', () => {
    const panes = [pane('p1', '/d/x'), pane('p2', '/d/x/'), pane('p3', '/d/y'), pane('p4', '/d/x', true), pane('p5', '')];
    new DirectoryColumnLayoutService().applyLiveSync(change, panes);
    expect(panes.map((p) => p.columns.restoreLayoutBundle.mock.calls.length)).toEqual([0, 1, 0, 0, 0]);
    expect(panes[1].columns.restoreLayoutBundle).toHaveBeenCalledWith(
      { columns: change.columnConfig, calculationRowVisible: true },
      { silent: true },
    );
  });
});

describe('the header’s Add property button', () => {
  it.each([
    ['after the last column when the columns fit', 600, 0, 900, 600],
    ['clear of the vertical scrollbar when the columns end at its edge', 880, 0, 890, 854],
    ['at the visible right edge in a long row of columns', 2400, 0, 900, 864],
    ['at the visible right edge after a horizontal scroll', 2400, 700, 900, 1564],
    ['after the last column once scrolled to the end', 2400, 1536, 900, 2400],
    ['after the last column before the view is measured', 2400, 0, 0, 2400],
  ])('%s', (_what, total, scrollLeft, viewWidth, left) => {
    expect(addPropertyButtonLeft(total, scrollLeft, viewWidth, 36)).toBe(left);
  });

  it.each([
    ['no vertical scrollbar', { scrollHeight: 400, clientHeight: 400, offsetWidth: 902, clientWidth: 900, clientLeft: 1 }, 0],
    [
      'a scrollbar with room of its own (left out of the client width)',
      { scrollHeight: 4000, clientHeight: 400, offsetWidth: 917, clientWidth: 900, clientLeft: 1 },
      0,
    ],
    [
      'an overlay scrollbar over the rows',
      { scrollHeight: 4000, clientHeight: 400, offsetWidth: 902, clientWidth: 900, clientLeft: 1 },
      OVERLAY_SCROLLBAR_HIT_WIDTH,
    ],
  ])('keeps clear of the vertical scrollbar: %s', (_what, el, overlap) => {
    expect(verticalScrollbarOverlap(el)).toBe(overlap);
  });
});

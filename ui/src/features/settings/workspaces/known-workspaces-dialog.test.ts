import { describe, expect, it } from 'vitest';
import { headerBadges, knownEntriesFromSummaries, memberOutline, workspaceActions } from './known-workspaces-dialog.logic';

const entry = (extra: Record<string, unknown> = {}) => ({
  path: '/w',
  name: 'W',
  lastOpened: 0,
  workspaceId: 'id',
  storageMode: 'local',
  status: 'active',
  developerHidden: false,
  ...extra,
});

describe('Known Workspaces dialog', () => {
  it('outlines members by path, numeric-aware and ignoring case, with each folder shown once', () => {
    const rows = memberOutline('/w', [
      { path: '/w/docs/file10.md' },
      { path: '/w/Docs2/a.md', status: 'missing' },
      { path: '/w/docs/file2.md' },
      { path: '/w/top.txt' },
    ]);
    expect(
      rows.map((r) => `${' '.repeat(r.depth)}${r.kind === 'folder' ? '+' : '-'}${r.label}${r.missing ? '!' : ''}@${r.indent}`),
    ).toEqual(['+docs@0', ' -file2.md@18', ' -file10.md@18', '+Docs2@0', ' -a.md!@18', '-top.txt@0']);
  });

  it('shows storage, missing, hidden and member badges', () => {
    expect(headerBadges(entry({ status: 'missing', developerHidden: true, storageMode: 'portable' }), null)).toEqual([
      'portable',
      'Missing',
      'Hidden',
    ]);
    expect(headerBadges(entry(), [{ path: '/w/a' }, { path: '/w/b', status: 'missing' }])).toEqual(['local', '2 files', '1 missing']);
    expect(headerBadges(entry(), [{ path: '/w/a' }])).toEqual(['local', '1 file']);
  });

  it.each([
    ['active local', {}, ['open', 'new-tab', 'make-portable', 'hide', 'remove']],
    ['active portable, hidden', { storageMode: 'portable', developerHidden: true }, ['open', 'new-tab', 'store-home', 'show', 'remove']],
    ['missing local', { status: 'missing' }, ['locate', 'hide', 'remove']],
    ['missing portable', { status: 'missing', storageMode: 'portable' }, ['hide', 'forget']],
  ])('actions of an %s workspace', (_what, extra, actions) => {
    expect(workspaceActions(entry(extra))).toEqual(actions);
  });

  it('lists every summary, hidden and missing ones too, by display name', () => {
    const list = knownEntriesFromSummaries([
      { workspaceId: '2', rootPath: '/b', name: 'beta', storageMode: 'local', status: 'missing', developerHidden: false },
      { workspaceId: '1', rootPath: '/a', name: 'Alpha', storageMode: 'portable', status: 'active', developerHidden: true },
    ]);
    expect(list.map((e) => [e.name, e.status, e.developerHidden])).toEqual([
      ['Alpha', 'active', true],
      ['beta', 'missing', false],
    ]);
  });
});

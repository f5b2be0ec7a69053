import { describe, expect, it } from 'vitest';
import { fileEntryFromIndexedWorkspaceFile, pageTabShellFile } from './page-tab-files';
import {
  innermostWorkspaceRoot,
  isStablePageTabState,
  mergeOpenIntoState,
  normalizePageTabState,
  pageTabMatchesOpen,
  pageTabStateKey,
  pageTabTitle,
  promotePageTabState,
  relocatePageTabState,
  resolveMetadataCompactProperties,
  resolvePageTabWorkspaceRoot,
  withoutLegacyPageTabHeaderState,
} from '$app_core/modules/page-tab-state';

const stable = { subjectPath: '/w/a.pdf', workspaceId: 'ws1', workspaceRootPath: '/w', fileId: 'm1' };

describe('page tab identity', () => {
  it.each([
    ['a stable state is its workspace and member', stable, 'workspace:ws1\u0000m1'],
    ['the member identity ignores the path', { ...stable, subjectPath: '/moved/b.pdf' }, 'workspace:ws1\u0000m1'],
    ['a path state is its normalised path', { subjectPath: '/w/a.pdf/' }, 'path:/w/a.pdf'],
    ['two of the three workspace fields are not stable', { subjectPath: '/w/a.pdf', workspaceId: 'ws1', fileId: 'm1' }, 'path:/w/a.pdf'],
    ['an empty workspace field is not stable', { ...stable, workspaceRootPath: '' }, 'path:/w/a.pdf'],
    ['an empty subject path has no identity', { subjectPath: '', workspaceId: 'ws1', workspaceRootPath: '/w', fileId: 'm1' }, null],
    ['no state has no identity', null, null],
  ])('%s', (_label, state, key) => {
    expect(pageTabStateKey(state)).toBe(key);
  });

  it('two opens of one member from different paths match one tab; a different member does not', () => {
    expect(pageTabMatchesOpen(stable, { ...stable, subjectPath: '/elsewhere/a.pdf' })).toBe(true);
    expect(pageTabMatchesOpen(stable, { ...stable, subjectPath: '/elsewhere/a.pdf', fileId: 'm2' })).toBe(false);
    expect(pageTabMatchesOpen({ subjectPath: '/p/x.txt' }, { subjectPath: '/p/x.txt/' })).toBe(true);
    expect(pageTabMatchesOpen({ subjectPath: '' }, { subjectPath: '' })).toBe(false);
  });

  it('an invalid state is titled "Page"; a valid one by its last component, extension hidden on request', () => {
    expect(pageTabTitle({ subjectPath: '' }, true)).toBe('Page');
    expect(pageTabTitle({ subjectPath: '/w/notes.md' }, true)).toBe('notes.md');
    expect(pageTabTitle({ subjectPath: '/w/notes.md' }, false)).toBe('notes');
    expect(pageTabTitle({ subjectPath: '/w/v1.2', subjectIsDir: true }, false)).toBe('v1.2');
    expect(pageTabTitle({ subjectPath: '/w/.env' }, false)).toBe('.env');
  });
});

describe('stored page tab states', () => {
  it('drops only the obsolete header keys, and leaves a state without them untouched', () => {
    const clean = { subjectPath: '/a', contentMode: 'page' };
    expect(withoutLegacyPageTabHeaderState(clean)).toBe(clean);
    expect(withoutLegacyPageTabHeaderState({ ...clean, metadataSectionCollapsed: true, pagePropertiesCollapsed: false })).toEqual(clean);
    expect(withoutLegacyPageTabHeaderState(null)).toBeNull();
  });

  it('reads older fields and refuses wrong types', () => {
    expect(
      normalizePageTabState({
        subjectPath: '/a',
        isDirectory: true,
        sourcePaneId: 'p1',
        contentMode: 'bogus',
        scrollTop: -3,
        bodyMode: 'html',
        metadataSectionCollapsed: true,
      }),
    ).toEqual({ subjectPath: '/a', subjectIsDir: true, originatingPaneId: 'p1', contentMode: 'file' });
    expect(
      normalizePageTabState({ subjectPath: '/a', contentMode: 'page', scrollTop: 120, bodyMode: 'raw', metadataCompactProperties: false }),
    ).toEqual({
      subjectPath: '/a',
      contentMode: 'page',
      scrollTop: 120,
      bodyMode: 'raw',
      metadataCompactProperties: false,
    });
    expect(normalizePageTabState(undefined)).toEqual({ subjectPath: '', contentMode: 'file' });
  });

  it('the metadata panel is compact unless the tab turned it off', () => {
    expect(resolveMetadataCompactProperties({ subjectPath: '/a' })).toBe(true);
    expect(resolveMetadataCompactProperties({ subjectPath: '/a', metadataCompactProperties: false })).toBe(false);
  });

  it('shell and member entries', () => {
    expect(pageTabShellFile({ subjectPath: '' })).toBeNull();
    expect(pageTabShellFile({ subjectPath: '/w/Docs', subjectIsDir: true })).toMatchObject({
      name: 'Docs',
      is_dir: true,
      is_file: false,
      is_workspace: false,
      size: 0,
    });
    expect(fileEntryFromIndexedWorkspaceFile({ path: '/w/Sub', filename: 'Sub', isDir: true, isChildWorkspace: true })).toEqual({
      name: 'Sub',
      path: '/w/Sub',
      is_file: false,
      is_dir: true,
      is_workspace: true,
      size: 0,
    });
  });
});

describe('what the core changes in page tab states', () => {
  it('an open merges its fields and keeps the rest; it opens Page mode unless told otherwise', () => {
    const current = { subjectPath: '/w/a.pdf', contentMode: 'file', bodyMode: 'raw', previewProviderId: 'pdf' };
    expect(mergeOpenIntoState(current, { subjectPath: '/w/a.pdf', workspaceId: 'ws1', workspaceRootPath: '/w', fileId: 'm1' })).toEqual({
      subjectPath: '/w/a.pdf',
      contentMode: 'page',
      bodyMode: 'raw',
      previewProviderId: 'pdf',
      workspaceId: 'ws1',
      workspaceRootPath: '/w',
      fileId: 'm1',
    });
    expect(mergeOpenIntoState(current, { subjectPath: '/w/a.pdf', contentMode: 'file' }).contentMode).toBe('file');
  });

  it.each([
    ['the subject itself', '/w/a.pdf', '/w/b.pdf', { subjectPath: '/w/b.pdf', workspaceRootPath: '/w' }],
    ['a folder above the subject and the root', '/w', '/moved/w', { subjectPath: '/moved/w/a.pdf', workspaceRootPath: '/moved/w' }],
    ['a folder with a trailing separator', '/w/', '/x/', { subjectPath: '/x/a.pdf', workspaceRootPath: '/x/' }],
  ])('relocation of %s', (_label, from, to, expected) => {
    expect(relocatePageTabState(stable, from, to)).toMatchObject(expected);
  });

  it('relocation leaves siblings with a common prefix alone', () => {
    expect(relocatePageTabState({ subjectPath: '/w/ab.pdf' }, '/w/a', '/w/c')).toBeNull();
    expect(relocatePageTabState({ subjectPath: '/w2/a.pdf', workspaceRootPath: '/w2' }, '/w', '/v')).toBeNull();
  });

  it('a stable tab binds at the known folder of its workspace id, which wins over a stale stored root', () => {
    const known = [
      { path: '/elsewhere/w', workspaceId: 'ws1' },
      { path: '/other', workspaceId: 'ws2' },
    ];
    expect(resolvePageTabWorkspaceRoot(stable, known)).toBe('/elsewhere/w');
    expect(resolvePageTabWorkspaceRoot(stable, [{ path: '/other', workspaceId: 'ws2' }])).toBe('/w');
  });

  it('the workspace of a file is the innermost root above it', () => {
    expect(innermostWorkspaceRoot('/w/sub/deep/a.txt', ['/w', '/w/sub', '/x', ''])).toBe('/w/sub');
    expect(innermostWorkspaceRoot('/wx/a.txt', ['/w'])).toBeNull();
  });

  it('promotion makes a path tab stable only for an indexed member', () => {
    const ws = { workspaceId: 'ws1', workspacePath: '/w', files: [{ id: 'm1', path: '/w/a.pdf', isDir: false }] };
    const promoted = promotePageTabState({ subjectPath: '/w/a.pdf', contentMode: 'file' }, ws);
    expect(promoted).toEqual({
      subjectPath: '/w/a.pdf',
      contentMode: 'file',
      workspaceId: 'ws1',
      workspaceRootPath: '/w',
      fileId: 'm1',
      subjectIsDir: false,
    });
    expect(isStablePageTabState(promoted)).toBe(true);
    expect(promotePageTabState(promoted, ws)).toBeNull();
    expect(promotePageTabState({ subjectPath: '/w/other.pdf' }, ws)).toBeNull();
    expect(promotePageTabState({ subjectPath: '/w/a.pdf' }, { ...ws, workspaceId: null })).toBeNull();
  });
});

// The file and repository sections: path rules, permission checks before any native call, native
// failures as typed errors, per-path outcomes, and remotes handed out without credentials.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('$framework', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: vi.fn(async () => () => {}),
  localFileUrl: (p: string) => `file://${p}`,
  opener: {},
}));

const openFileByPreference = vi.fn(async (_file: unknown, _full?: (f: unknown) => unknown) => {});

const { filesSection, gitSection, getExtension, joinPath, paneFacade, safeRemoteUrl, toPluginFileError } = await import('./sections');
const { registerHostFeatures } = await import('./host-features');
registerHostFeatures({
  pickFolder: async () => undefined,
  openFileByPreference: (file, full) => openFileByPreference(file, full),
  workspaceClient: () => {
    throw new Error('no workspace client here');
  },
});

beforeEach(() => invoke.mockReset());

describe('files section', () => {
  it('splits and joins paths', () => {
    expect(['photo.JPG', 'a.tar.gz', '.bashrc', 'README'].map(getExtension)).toEqual(['jpg', 'gz', '', '']);
    const files = filesSection('acme.x', { read: true, write: true });
    expect(files.getBasename('/a/b/c.txt')).toBe('c.txt');
    expect(joinPath('/a', 'b/../c', 'd.txt')).toBe('/a/c/d.txt');
  });

  it('checks permissions and paths before any native call', async () => {
    const none = filesSection('acme.x', { read: false, write: false });
    await expect(none.readText('/a')).rejects.toMatchObject({
      name: 'PluginFileError',
      code: 'permission-denied',
      message: 'filesystem.read is required',
    });
    await expect(filesSection('acme.x', { read: true, write: false }).createDirectory('/a')).rejects.toMatchObject({
      message: 'filesystem.write is required',
    });
    await expect(filesSection('acme.x', { read: true, write: true }).readText('docs/a.txt')).rejects.toMatchObject({
      code: 'invalid-path',
    });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('renames within one folder only and reports trash outcomes per path', async () => {
    const files = filesSection('acme.x', { read: true, write: true });
    invoke.mockResolvedValue(undefined);
    await files.renamePath('/a/x.txt', '/a/y.txt');
    expect(invoke).toHaveBeenCalledWith('rename_path_cmd', { path: '/a/x.txt', newName: 'y.txt' });
    await expect(files.renamePath('/a/x.txt', '/b/x.txt')).rejects.toMatchObject({ code: 'unsupported', path: '/a/x.txt' });
    invoke.mockReset();
    invoke.mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('No such file or directory')).mockResolvedValueOnce(undefined);
    expect((await files.trash(['/a', '/b', '/c'])).map((o) => ('failure' in o ? `${o.status}:${o.failure.code}` : o.status))).toEqual([
      'succeeded',
      'failed:not-found',
      'succeeded',
    ]);
  });

  it('sums a folder tree and stops when aborted', async () => {
    const files = filesSection('acme.x', { read: true, write: true });
    const tree: Record<string, unknown[]> = {
      '/r': [
        { path: '/r/s', is_dir: true },
        { path: '/r/a', size: 3 },
      ],
      '/r/s': [{ path: '/r/s/b', size: 4 }],
      '/e': [],
    };
    invoke.mockImplementation(async (_c: string, a: { path: string }) => tree[a.path]);
    expect(await files.getFolderSummary('/r')).toEqual({ path: '/r', files: 2, folders: 1, totalBytes: 7 });
    expect(await files.getFolderSummary('/e')).toEqual({ path: '/e', files: 0, folders: 0, totalBytes: 0 });
    const c = new AbortController();
    invoke.mockImplementation(async (_c: string, a?: { path: string }) => {
      c.abort();
      return tree[a?.path ?? ''];
    });
    await expect(files.getFolderSummary('/r', { signal: c.signal })).rejects.toMatchObject({
      code: 'aborted',
      message: 'Operation aborted',
      path: '/r',
    });
  });

  it('turns native failure texts into codes', () => {
    const codes = [
      'File not found',
      'Permission denied',
      'already exists',
      'Not a directory',
      'Is a directory',
      'unsupported thing',
      'disk full',
    ].map((m) => toPluginFileError(new Error(m)).code);
    expect(codes).toEqual(['not-found', 'permission-denied', 'already-exists', 'not-directory', 'is-directory', 'unsupported', 'io-error']);
  });
});

describe('repository section', () => {
  it('hands out remotes without credentials', () => {
    expect(safeRemoteUrl('git@github.com:acme/x.git')).toBe('github.com:acme/x.git');
    expect(safeRemoteUrl('https://user:secret@example.com/acme/x.git')).toBe('https://example.com/acme/x.git');
    expect(safeRemoteUrl('https://example.com/acme/x.git')).toBe('https://example.com/acme/x.git');
    expect(safeRemoteUrl(null)).toBeNull();
  });

  it('projects the native record', async () => {
    invoke.mockResolvedValueOnce({
      is_git_repo: true,
      branch: 'detached@abc',
      remote_url: 'https://u:p@h/r.git',
      status: { modified: 0, untracked: 1, staged: 0 },
    });
    expect(await gitSection({ read: true, write: false }).getInfo('/repo/')).toEqual({
      rootPath: '/repo',
      branch: null,
      detached: true,
      dirty: true,
      ahead: 0,
      behind: 0,
      remoteUrl: 'https://h/r.git',
    });
    invoke.mockResolvedValueOnce({ is_git_repo: false });
    expect(await gitSection({ read: true, write: false }).getInfo('/x')).toBeNull();
    await expect(gitSection({ read: false, write: false }).getInfo('/x')).rejects.toMatchObject({ message: 'filesystem.read is required' });
  });
});

describe('pane facade', () => {
  it('reads columns and sorting live, and opens a path as the pane would', async () => {
    const navigateTo = vi.fn(async () => {});
    const openFullscreen = vi.fn(async () => true);
    const pane = {
      id: 'p1',
      navigation: { currentPath: '/d', canBack: false, canForward: false, navigateTo },
      sortedFiles: [
        { path: '/d/sub', name: 'sub', is_dir: true },
        { path: '/d/a.png', name: 'a.png', is_dir: false },
      ],
      view: { viewMode: 'details', itemSize: null, sort: { criteria: [{ property: 'name', order: 'asc' }] }, openFullscreen },
      columns: { config: [{ id: 'name', visible: true, width: 240, order: 0, frozen: true, calculation: 'none' }] },
    };
    const facade = paneFacade(pane as never) as {
      view: { columns: unknown[]; sorting: unknown[] };
      navigation: { openPath(p: string): Promise<void> };
    };
    expect(facade.view.columns).toEqual([{ id: 'name', visible: true, width: 240, order: 0 }]);
    expect(facade.view.sorting).toEqual([{ property: 'name', order: 'asc' }]);
    pane.view.sort.criteria = [{ property: 'size', order: 'desc' }];
    expect(facade.view.sorting).toEqual([{ property: 'size', order: 'desc' }]);
    expect(Object.isFrozen(facade.view.columns) && Object.isFrozen(facade.view.columns[0])).toBe(true);

    await facade.navigation.openPath('/d/sub');
    expect(navigateTo).toHaveBeenCalledWith('/d/sub');
    await facade.navigation.openPath('/d/a.png');
    expect(openFileByPreference).toHaveBeenCalledTimes(1);
    const [file, full] = openFileByPreference.mock.calls[0];
    expect(file).toMatchObject({ path: '/d/a.png' });
    await full!(file);
    expect(openFullscreen).toHaveBeenCalledWith(file);
    invoke.mockResolvedValueOnce({ path: '/elsewhere/b.txt', name: 'b.txt', is_dir: false });
    await facade.navigation.openPath('/elsewhere/b.txt');
    expect(invoke).toHaveBeenCalledWith('get_path_entry_cmd', { path: '/elsewhere/b.txt' });
    expect(openFileByPreference.mock.calls[1][0]).toMatchObject({ path: '/elsewhere/b.txt' });
  });
});

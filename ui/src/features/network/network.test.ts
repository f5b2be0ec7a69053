import { describe, expect, it, vi } from 'vitest';
import { formatServerAddress, parseServerAddress } from './server-address';
import { NetworkBookmarksManager, type NetworkBookmark } from './network-bookmarks.svelte';
import {
  bookmarkMountPath,
  buildNetworkBookmarkContextMenu,
  connectNetworkShare,
  disconnectNetworkBookmark,
  drivesWithoutBookmarked,
  type NetworkHost,
} from './connect';

describe('server addresses', () => {
  it.each([
    ['smb://NAS:1445/Media/Photos/', { host: 'NAS', share: 'Media/Photos', port: 1445 }],
    ['SMB://nas/media', { host: 'nas', share: 'media' }],
    ['cifs://nas/media', { host: 'nas', share: 'media' }],
    ['\\\\nas\\media', { host: 'nas', share: 'media' }],
    ['nas/media', { host: 'nas', share: 'media' }],
    ['nas', { host: 'nas', share: '' }],
    ['nas:0', { host: 'nas:0', share: '' }],
    ['nas:70000', { host: 'nas:70000', share: '' }],
    ['smb://[fe80::1]:1445/media', { host: 'fe80::1', share: 'media', port: 1445 }],
  ])('%s', (text, parsed) => expect(parseServerAddress(text)).toEqual(parsed));

  it('writes a bookmark address back', () => {
    expect(formatServerAddress('nas', '/media/', null)).toBe('smb://nas/media');
    expect(formatServerAddress('nas', 'media', 445)).toBe('smb://nas/media');
    expect(formatServerAddress('nas', 'media', 1445)).toBe('smb://nas:1445/media');
    expect(formatServerAddress('fe80::1', 'media')).toBe('smb://[fe80::1]/media');
  });
});

const bm = (id: string, label: string, url: string): NetworkBookmark => ({
  id,
  host: 'nas',
  share: 'media',
  port: null,
  label,
  canonicalUrl: url,
});

describe('the bookmark list', () => {
  it('loads, replaces in place, renames and deletes only after the command succeeded', async () => {
    const calls: [string, unknown][] = [];
    let fail = false;
    const call = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (fail) throw new Error('store down');
      if (cmd === 'list_network_bookmarks_cmd') return [bm('a', 'alpha', 'smb://nas/a')];
      if (cmd === 'upsert_network_bookmark_cmd') return bm('a', 'alpha', 'smb://nas/a');
      return null;
    }) as never;
    const m = new NetworkBookmarksManager(call);
    await m.load();
    expect(m.loaded).toBe(true);
    await m.upsertFromConnect('nas', 'a');
    expect(m.items.length).toBe(1);
    expect(calls[1]).toEqual(['upsert_network_bookmark_cmd', { req: { host: 'nas', share: 'a' } }]);
    await m.rename('a', '  Home NAS ');
    expect(m.items[0].label).toBe('Home NAS');
    fail = true;
    await expect(m.delete('a')).rejects.toThrow('store down');
    expect(m.items.length).toBe(1);
    await m.load();
    expect(m.items).toEqual([]);
  });
});

function fakeHost(over: Partial<NetworkHost> = {}) {
  const toasts: [string, string, string | undefined][] = [];
  const steps: string[] = [];
  const host: NetworkHost = {
    invoke: (async (cmd: string, args?: Record<string, unknown>) => {
      steps.push(`${cmd} ${JSON.stringify(args)}`);
      return { mount_path: '/run/gvfs/media', network_target: 'smb://nas/media' };
    }) as never,
    bookmarks: { upsertFromConnect: async (h: string, s: string, p?: number) => (steps.push(`save ${h} ${s} ${p}`), bm('x', 'l', 'u')) },
    refreshDrives: async () => steps.push('drives'),
    openLocation: async (p: string) => steps.push(`open ${p}`),
    errorToast: (t, m, d) => toasts.push([t, m, d]),
    ...over,
  };
  return { host, toasts, steps };
}

describe('connecting', () => {
  it('mounts, saves the bookmark, refreshes the drives and opens the share', async () => {
    const { host, steps } = fakeHost();
    const r = await connectNetworkShare(host, { server: 'smb://NAS:1445/media/', username: ' alice ', password: ' pw ' });
    expect(r?.mount_path).toBe('/run/gvfs/media');
    expect(steps).toEqual([
      'mount_network_share_cmd {"req":{"host":"NAS","share":"media","username":"alice","password":" pw ","port":1445}}',
      'save NAS media 1445',
      'drives',
      'open /run/gvfs/media',
    ]);
  });

  it('takes an account written in the address as the account, never as part of the share', async () => {
    const { host, steps } = fakeHost();
    await connectNetworkShare(host, { server: 'smb://alice@nas/media' });
    expect(steps.slice(0, 2)).toEqual([
      'mount_network_share_cmd {"req":{"host":"nas","share":"media","username":"alice"}}',
      'save nas media undefined',
    ]);
  });

  it('refuses an address without a share and reports a failed mount with its details', async () => {
    const a = fakeHost();
    expect(await connectNetworkShare(a.host, { server: 'nas' })).toBeUndefined();
    expect(a.steps).toEqual([]);
    expect(a.toasts[0][1]).toMatch(/^Include the share in the server address/);
    const b = fakeHost({
      invoke: (async () => {
        throw new Error('Network share mount timed out.');
      }) as never,
    });
    expect(await connectNetworkShare(b.host, { server: 'nas/media' })).toBeUndefined();
    expect(b.toasts).toEqual([['Could not connect to server', 'Network share mount timed out.', 'Network share mount timed out.']]);
    const c = fakeHost({
      invoke: (async () => {
        throw new Error('busy');
      }) as never,
    });
    expect(await disconnectNetworkBookmark(c.host, '/m')).toBe(false);
    expect(c.toasts[0][0]).toBe('Could not disconnect: busy');
  });

  it('shows a mounted bookmark as connected in place of its drive row', () => {
    const drives = [
      { path: '/', label: 'Root', ejectable: false, drive_type: 'internal' },
      { path: '/g/media', label: 'media', ejectable: true, drive_type: 'network', network_target: 'smb://nas/media' },
      { path: '/g/other', label: 'other', ejectable: true, drive_type: 'network' },
    ];
    const b = bm('1', 'Media', 'smb://nas/media');
    expect(bookmarkMountPath(drives, b)).toBe('/g/media');
    expect(drivesWithoutBookmarked(drives, new Set([b.canonicalUrl])).map((d) => d.path)).toEqual(['/', '/g/other']);
    const ids = (connected: boolean) =>
      buildNetworkBookmarkContextMenu(b, {
        connected,
        mountPath: connected ? '/g/media' : undefined,
        open() {},
        connect() {},
        disconnect() {},
        rename() {},
        remove() {},
      }).map((i) => (i as { id?: string }).id ?? '-');
    expect(ids(true)).toEqual(['open', 'disconnect', '-', 'rename', 'delete']);
    expect(ids(false)).toEqual(['connect', '-', 'rename', 'delete']);
  });
});

import { describe, expect, it } from 'vitest';
import { cloudLocationTabBadge, findEnclosingCloudLocation, resolveFolderDisplayIdentity } from './folder-display-identity.logic';
import type { FavoriteItem } from '$app_core/state/session-record';

const fav = (path: string | null, label: string, icon = 'mdi:star', systemKey?: string): FavoriteItem => ({
  id: label,
  kind: 'location',
  label,
  path,
  icon,
  order: 0,
  parentId: null,
  systemKey,
});
const cloud = (path: string, label: string, provider?: string) => ({ path, label, provider, status: 'unknown', source: 'common_folder' });

describe('resolveFolderDisplayIdentity', () => {
  it('takes label and icon from independent sources in their order', () => {
    const ws = { path: '/p', name: 'Project X', icon: 'mdi:rocket', lastOpened: 0 };
    expect(resolveFolderDisplayIdentity('/p/', { knownWorkspaces: [ws], favorites: [fav('/p', 'Projects')] })).toEqual({
      label: 'Project X',
      icon: 'mdi:rocket',
      iconColor: null,
    });
    // A workspace without name or icon: its leaf name, and the favourite's icon.
    expect(
      resolveFolderDisplayIdentity('/p', {
        knownWorkspaces: [{ path: '/p', name: ' ', lastOpened: 0 }],
        favorites: [fav('/p', 'Projects')],
      }),
    ).toEqual({ label: 'p', icon: 'mdi:star', iconColor: null });
    expect(
      resolveFolderDisplayIdentity('/home/u/Dropbox', {
        favorites: [fav('/home/u/Dropbox', 'Box')],
        cloudLocations: [cloud('/home/u/Dropbox', 'Dropbox', 'Dropbox')],
      }).label,
    ).toBe('Box');
    expect(resolveFolderDisplayIdentity('/home/u/Dropbox', { cloudLocations: [cloud('/home/u/Dropbox', 'Dropbox', 'Dropbox')] })).toEqual({
      label: 'Dropbox',
      icon: 'mdi:dropbox',
      iconColor: null,
    });
    // System favourites match through the system folders.
    expect(
      resolveFolderDisplayIdentity('/home/u', { favorites: [fav(null, 'Home', 'mdi:home', 'home')], systemPaths: { home: '/home/u' } })
        .icon,
    ).toBe('mdi:home');
  });

  it('uses drives only for a root and falls back to hidden-folder and default icons', () => {
    const drives = [{ path: '/media/u/Backup', label: 'Backup', ejectable: true, drive_type: 'external' }];
    expect(resolveFolderDisplayIdentity('/media/u/Backup', { drives }).icon).toBe('mdi:folder');
    expect(resolveFolderDisplayIdentity('/media/u/Backup', { drives }, { isRoot: true })).toEqual({
      label: 'Backup',
      icon: 'mdi:usb-flash-drive-outline',
      iconColor: null,
    });
    expect(resolveFolderDisplayIdentity('/home/u/.config').icon).toBe('mdi:folder-hidden');
    expect(resolveFolderDisplayIdentity('/home/u/.config', {}, { defaultIcon: 'mdi:cog' }).icon).toBe('mdi:cog');
    expect(resolveFolderDisplayIdentity('/', {}).label).toBe('/');
  });

  it('finds the deepest enclosing cloud location for the tab badge', () => {
    const list = [cloud('/c', 'Outer', 'Dropbox'), cloud('/c/inner', 'Inner', 'OneDrive')];
    expect(findEnclosingCloudLocation('/c/inner/x', list)?.label).toBe('Inner');
    expect(findEnclosingCloudLocation('/c/innerx', list)?.label).toBe('Outer');
    expect(cloudLocationTabBadge('/c/inner/x', undefined, list)).toEqual({ icon: 'mdi:microsoft-onedrive', label: 'Inner' });
    expect(cloudLocationTabBadge('/c/inner/x', 'mdi:microsoft-onedrive', list)).toBeUndefined();
  });
});

import { describe, expect, it } from 'vitest';
import { presentCenterTab } from './center-tab-presentation';
import type { TabContext } from '../tab-context';

const registry = { getModuleByType: () => undefined };
const paneTab = (currentPath: string) =>
  ({ pane: { navigation: { currentPath }, displayName: currentPath.split('/').pop() || currentPath } }) as unknown as TabContext;
const cloud = (path: string, label: string, provider?: string) => ({ path, label, provider, status: 'unknown', source: 'common_folder' });

describe('presentCenterTab for folder tabs', () => {
  it('shows the folder display identity and the cloud badge', () => {
    const sources = {
      favorites: [{ id: 'f', kind: 'location' as const, label: 'Projects', path: '/home/u/p', icon: 'mdi:star', order: 0, parentId: null }],
      knownWorkspaces: [{ path: '/home/u/w', name: 'Notes', icon: 'mdi:notebook', lastOpened: 0 }],
      cloudLocations: [cloud('/home/u/Dropbox', 'Dropbox', 'Dropbox')],
      drives: [{ path: '/', label: 'Computer', ejectable: false, drive_type: 'internal' }],
    };
    const cases: [string, { label: string; icon: string; badge?: { icon: string; label: string } }][] = [
      ['/home/u/p', { label: 'Projects', icon: 'mdi:star' }],
      ['/home/u/w', { label: 'Notes', icon: 'mdi:notebook' }],
      ['/home/u/Dropbox', { label: 'Dropbox', icon: 'mdi:dropbox' }],
      ['/home/u/Dropbox/Work', { label: 'Work', icon: 'mdi:folder', badge: { icon: 'mdi:dropbox', label: 'Dropbox' } }],
      ['/home/u/.cache', { label: '.cache', icon: 'mdi:folder-hidden' }],
      ['/', { label: 'Computer', icon: 'mdi:harddisk' }],
    ];
    for (const [path, want] of cases) {
      const got = presentCenterTab(paneTab(path), registry, sources);
      expect({ label: got.label, icon: got.icon, badge: got.badge }, path).toEqual({ badge: undefined, ...want });
      expect(got.title).toBe(path);
    }
  });

  it('falls back to the leaf name without sources and for a new tab', () => {
    expect(presentCenterTab(paneTab('/a/b'), registry).label).toBe('b');
    expect(presentCenterTab(paneTab(''), registry, {}).label).toBe('New Tab');
  });
});

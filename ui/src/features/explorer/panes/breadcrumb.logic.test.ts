import { describe, expect, it } from 'vitest';
import { buildPathBreadcrumbItems, cloudLocationBreadcrumbChip, presentBreadcrumb } from './breadcrumb.logic';
import type { FolderDisplayIdentitySources } from '$features/navigator/folder-display-identity.logic';

const labels = (items: { label: string }[]) => items.map((i) => i.label);

describe('breadcrumb', () => {
  it('builds the ancestors of a path', () => {
    expect(buildPathBreadcrumbItems('/')).toEqual([{ label: '/', path: '/', isRoot: true }]);
    expect(buildPathBreadcrumbItems('/home/a/').map((i) => i.path)).toEqual(['/', '/home', '/home/a']);
    expect(buildPathBreadcrumbItems('C:\\Users\\a').map((i) => i.path)).toEqual(['C:\\', 'C:\\Users', 'C:\\Users\\a']);
    expect(buildPathBreadcrumbItems('\\\\srv\\share\\x').map((i) => i.path)).toEqual(['\\\\srv\\share\\', '\\\\srv\\share\\x']);
    expect(buildPathBreadcrumbItems('rel/x').map((i) => i.path)).toEqual(['rel', 'rel/x']);
  });

  it('collapses long paths by width, nearest parent first in the menu', () => {
    const items = buildPathBreadcrumbItems('/Users/a/b/c/d');
    const narrow = presentBreadcrumb(items, 200);
    expect([labels(narrow.head), labels(narrow.collapsed), labels(narrow.tail)]).toEqual([['/'], ['c', 'b', 'a', 'Users'], ['d']]);
    const wide = presentBreadcrumb(items, 300);
    expect([labels(wide.head), labels(wide.collapsed), labels(wide.tail)]).toEqual([['/'], ['b', 'a', 'Users'], ['c', 'd']]);
    const short = presentBreadcrumb(buildPathBreadcrumbItems('/a/b'), 10);
    expect([short.head, short.collapsed, labels(short.tail)]).toEqual([[], [], ['/', 'a', 'b']]);
  });

  it('decorates each item with its folder display identity', () => {
    const sources: FolderDisplayIdentitySources = {
      systemPaths: { home: '/home/u', documents: '/home/u/Dokumente' },
      favorites: [
        {
          id: 'sys-documents',
          kind: 'location',
          label: 'Documents',
          path: null,
          systemKey: 'documents',
          icon: 'ostrelan-mono:file-outline',
          order: 0,
          parentId: null,
        },
      ],
      knownWorkspaces: [{ path: '/home/u/Dokumente/Plans', name: 'Roadmap', icon: 'mdi:map', iconColor: null } as never],
      cloudLocations: [{ path: '/home/u/Dropbox', label: 'Dropbox', provider: 'Dropbox', status: 'ok', source: 'x' }],
      drives: [{ path: '/', label: 'System', ejectable: false, drive_type: 'internal' }],
    };
    const items = buildPathBreadcrumbItems('/home/u/Dokumente/Plans/.cache', sources);
    expect(items.map((i) => [i.label, i.icon])).toEqual([
      ['System', 'mdi:harddisk'],
      ['home', 'mdi:folder'],
      ['u', 'mdi:folder'],
      ['Documents', 'ostrelan-mono:file-outline'],
      ['Roadmap', 'mdi:map'],
      ['.cache', 'mdi:folder-hidden'],
    ]);
    expect(buildPathBreadcrumbItems('/', {})[0]).toMatchObject({ label: '/', icon: 'mdi:harddisk' });
    // Deep inside the cloud folder, its root is collapsed away: the chip leads to it.
    const deep = buildPathBreadcrumbItems('/home/u/Dropbox/a/b/c', sources);
    const shown = presentBreadcrumb(deep, 200);
    expect(cloudLocationBreadcrumbChip('/home/u/Dropbox/a/b/c', [...shown.head, ...shown.tail], sources.cloudLocations)).toEqual({
      path: '/home/u/Dropbox',
      label: 'Dropbox',
      icon: 'mdi:dropbox',
    });
    expect(cloudLocationBreadcrumbChip('/home/u/Dropbox', deep.slice(0, 4), sources.cloudLocations)).toBeNull();
  });
});

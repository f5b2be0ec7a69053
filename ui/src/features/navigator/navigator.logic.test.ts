import { describe, expect, it } from 'vitest';
import { filterDrivesHiddenByCloud, isPathInside, resolveNavigatorSectionVisibility, sortNavigatorDrives } from './navigator.logic';

const drive = (path: string, label: string, drive_type: string) => ({ path, label, drive_type, ejectable: false });

describe('navigator rules', () => {
  it('shows every section but Workspaces for an empty stored object', () => {
    expect(resolveNavigatorSectionVisibility({})).toEqual({
      favorites: true,
      drives: true,
      collections: false,
      layouts: true,
      savedSearches: true,
    });
  });

  it('orders drives by kind, then label (locale-aware), and hides drives that are cloud folders', () => {
    const sorted = sortNavigatorDrives([
      drive('/m/Beta', 'Beta', 'external'),
      drive('/m/img', 'img', 'disk_image'),
      drive('/m/alpha', 'alpha', 'external'),
      drive('/', 'Root', 'internal'),
    ]);
    expect(sorted.map((d) => d.label)).toEqual(['Root', 'alpha', 'Beta', 'img']);
    const shown = filterDrivesHiddenByCloud(
      [drive('/home/u/Dropbox/', 'Dropbox', 'network'), drive('/', 'Root', 'internal')],
      [{ path: '/home/u/Dropbox', label: 'Dropbox', status: 'unknown', source: 'common_folder' }],
    );
    expect(shown.map((d) => d.path)).toEqual(['/']);
  });

  it('compares paths on segment boundaries', () => {
    expect(isPathInside('/a/b/c', '/a/b')).toBe(true);
    expect(isPathInside('/a/bc', '/a/b')).toBe(false);
    expect(isPathInside('/a/b', '/a/b/')).toBe(false);
    expect(isPathInside('/x', '/')).toBe(true);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { NavigatorLinkInfoCache } from './navigator-link-info.svelte';

describe('navigator link facts', () => {
  it('asks once per missing set, waits for the same set in flight, and stores absent paths as no link', async () => {
    let release!: () => void;
    const invoke = vi.fn(
      (_cmd: string, args: Record<string, unknown>) =>
        new Promise<unknown>((resolve) => {
          release = () => resolve({ '/l': { is_symlink: true, symlink_target: '/t', symlink_broken: false } });
          void args;
        }),
    );
    const cache = new NavigatorLinkInfoCache(invoke);
    const a = cache.ensure(['/l', '/plain']);
    const b = cache.ensure(['/plain', '/l']);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('get_paths_link_info_cmd', { paths: ['/l', '/plain'] });
    release();
    await Promise.all([a, b]);
    expect(cache.get('/l')?.symlink_target).toBe('/t');
    expect(cache.get('/plain')).toEqual({ is_symlink: false, symlink_target: null, symlink_broken: false });
    await cache.ensure(['/l']);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('a failed answer leaves the paths unknown for the next ensure', async () => {
    const invoke = vi.fn(async () => {
      throw new Error('gone');
    });
    const cache = new NavigatorLinkInfoCache(invoke);
    await cache.ensure(['/x']);
    expect(cache.get('/x')).toBeUndefined();
    await cache.ensure(['/x']);
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});

// A plugin's external component that throws in `create`, `update` or `destroy` ends only itself.
import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ExternalComponentAdapter from './ExternalComponentAdapter.svelte';
import type { ExternalComponent } from '$plugins/host/types';

function component(fail: 'create' | 'update' | 'destroy' | null, log: string[]): ExternalComponent {
  return {
    create(target, props) {
      log.push(`create ${props.name}`);
      if (fail === 'create') throw new Error('create failed');
      target.textContent = String(props.name);
      return {
        update(next) {
          log.push(`update ${next.name}`);
          if (fail === 'update' && next.name === 'b') throw new Error('update failed');
        },
        destroy() {
          log.push('destroy');
          if (fail === 'destroy') throw new Error('destroy failed');
        },
      };
    },
  };
}

describe('ExternalComponentAdapter: a failing plugin component', () => {
  it.each([
    ['create', 'create failed', ['create a']],
    ['update', 'update failed', ['create a', 'update b', 'destroy']],
    ['destroy', null, ['create a', 'update b', 'destroy']],
  ] as const)('a component failing in %s', (fail, shown, calls) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const log: string[] = [];
    const target = document.createElement('div');
    const input = $state({ component: component(fail, log), props: { name: 'a' } as Record<string, unknown> });
    const app = mount(ExternalComponentAdapter, { target, props: input });
    flushSync();
    if (fail !== 'create') {
      input.props = { name: 'b' };
      flushSync();
    }
    const alert = target.querySelector('[data-external-component-error]');
    expect(alert?.textContent ?? null).toBe(shown);
    // Unmounting (the next file, a closed dock) never throws, and a failed component is destroyed once.
    expect(() => {
      unmount(app);
      flushSync();
    }).not.toThrow();
    expect(log).toEqual(calls);
    expect(error).toHaveBeenCalledTimes(fail === null ? 0 : 1);
    error.mockRestore();
  });
});

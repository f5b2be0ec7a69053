// Previews whose surface and toolbar code loads on first use: a host asked for one before its code is
// in shows neither until both are in (never an empty surface), and once the code is in it shows them
// at once, as a component given directly.
import { beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import PreviewSurfaceHost from './PreviewSurfaceHost.svelte';
import { componentReady, lazyComponent, loadLazyComponents } from '$shared/ui/lazy-component';
import type { AnyComponent, PreviewProvider } from '../types';
import { registerHelpSpots } from '$app_core/shell/help-spots';
import { helpById } from '$features/help/help-spots';

// The preview toolbar is a help spot (the pages register the help feature's attachment).
beforeAll(() => registerHelpSpots(helpById));

const probe = () => import('./LazyProbe.test.svelte');
const file = { name: 'notes.txt', path: '/home/notes.txt' };

function gated() {
  let open!: () => void;
  const gate = new Promise<void>((r) => (open = r));
  return { open, loader: () => gate.then(probe) };
}

function provider(surface: AnyComponent, toolbar?: AnyComponent): PreviewProvider {
  return { type: 'preview', id: 'test.lazy', name: 'Lazy', surface, toolbar, destinations: { embed: true } };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};
const probes = (el: HTMLElement) => [...el.querySelectorAll('[data-probe]')].map((n) => `${n.getAttribute('data-probe')}:${n.textContent}`);

describe('lazy preview components', () => {
  it('a host asked before the code is in shows the surface and toolbar together once it is', async () => {
    const surface = gated();
    const toolbar = gated();
    const target = document.createElement('div');
    const SurfaceProbe = lazyComponent(surface.loader);
    const ToolbarProbe = lazyComponent(toolbar.loader);
    const app = mount(PreviewSurfaceHost, {
      target,
      props: { provider: provider(SurfaceProbe, ToolbarProbe), file, destination: 'module' },
    });
    // Every gate opens in the end: the preload test below loads every lazy component made so far.
    onTestFinished(() => (surface.open(), toolbar.open()));
    flushSync();
    expect(target.querySelector('.kor-preview-toolbar')).toBeNull();
    expect(target.querySelector('.kor-preview-surface-host__body')).toBeNull();
    surface.open();
    await componentReady(SurfaceProbe);
    await settle();
    // The toolbar's code is still out: nothing is shown yet.
    expect(probes(target)).toEqual([]);
    expect(target.querySelector('.kor-preview-toolbar')).toBeNull();
    toolbar.open();
    await componentReady(ToolbarProbe);
    await settle();
    expect(probes(target)).toEqual(['surface:notes.txt', 'surface:notes.txt']);
    expect(target.querySelector('.kor-preview-toolbar [data-probe]')).not.toBeNull();
    unmount(app);
  });

  it('once the code is in, the surface is there on the first render', async () => {
    const Surface = lazyComponent(probe);
    await componentReady(Surface);
    expect(componentReady(Surface)).toBeNull();
    const target = document.createElement('div');
    const app = mount(PreviewSurfaceHost, { target, props: { provider: provider(Surface), file, destination: 'module' } });
    flushSync();
    expect(probes(target)).toEqual(['surface:notes.txt']);
    unmount(app);
  });

  it('mounted directly before its code is in, it shows the component with live props once loaded', async () => {
    const { open, loader } = gated();
    const Probe = lazyComponent(loader);
    onTestFinished(open);
    const target = document.createElement('div');
    const props = $state({ file: { name: 'a.txt' }, role: 'direct' });
    const app = mount(Probe, { target, props });
    flushSync();
    expect(probes(target)).toEqual([]);
    open();
    await componentReady(Probe);
    await settle();
    expect(probes(target)).toEqual(['direct:a.txt']);
    props.file = { name: 'b.txt' };
    flushSync();
    expect(probes(target)).toEqual(['direct:b.txt']);
    unmount(app);
  });

  it('a failed load is tried again on the next request, and the preload goes on past it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let calls = 0;
    const Flaky = lazyComponent(() => (++calls === 1 ? Promise.reject(new Error('offline')) : probe()));
    const Other = lazyComponent(probe);
    await expect(componentReady(Flaky)).rejects.toThrow('offline');
    await loadLazyComponents();
    expect(calls).toBe(2);
    expect(componentReady(Flaky)).toBeNull();
    expect(componentReady(Other)).toBeNull();
  });
});

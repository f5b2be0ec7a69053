import { describe, expect, it, vi } from 'vitest';
import { PreviewSessionRegistry, type PreviewSession } from './session-registry';
import { previewPresentation, previewSurfaceComponent } from './preview-surface';
import type { PreviewProvider } from '../types';

const Surface = (() => null) as unknown as PreviewProvider['surface'];

function provider(sessions: PreviewSession[], extra: Partial<PreviewProvider> = {}): PreviewProvider {
  return {
    type: 'preview',
    id: 'p',
    name: 'P',
    surface: Surface,
    createSession: vi.fn(async () => {
      const s: PreviewSession = { dispose: vi.fn(), relocate: vi.fn() };
      sessions.push(s);
      return s;
    }),
    ...extra,
  };
}
const file = (path: string) => ({ name: path.split('/').pop()!, path });

describe('preview sessions', () => {
  it('two hosts of one file share a session; the last release disposes it unless it retains itself', async () => {
    const sessions: PreviewSession[] = [];
    const p = provider(sessions);
    const r = new PreviewSessionRegistry();
    const [a, b] = await Promise.all([r.acquire(p, file('/d/a.txt'), null), r.acquire(p, file('/d/a.txt'), null)]);
    expect(p.createSession).toHaveBeenCalledTimes(1);
    expect(a!.session).toBe(b!.session);
    await a!.release();
    await a!.release();
    expect(sessions[0].dispose).not.toHaveBeenCalled();
    await b!.release();
    expect(sessions[0].dispose).toHaveBeenCalledTimes(1);
    expect(r.has('p', '/d/a.txt')).toBe(false);

    const c = await r.acquire(p, file('/d/b.txt'), null);
    c!.session!.retainOnRelease = true;
    await c!.release();
    expect(r.has('p', '/d/b.txt')).toBe(true);
  });

  it('relocating a folder moves the sessions below it, skipping taken keys', async () => {
    const sessions: PreviewSession[] = [];
    const p = provider(sessions);
    const r = new PreviewSessionRegistry();
    await r.acquire(p, file('/d/x/one.txt'), null);
    await r.acquire(p, file('/d/x/sub/two.txt'), null);
    await r.acquire(p, file('/d/y/one.txt'), null);
    await r.relocatePath('/d/x/', '/d/y');
    expect(r.has('p', '/d/y/sub/two.txt')).toBe(true);
    expect(r.has('p', '/d/x/one.txt')).toBe(true); // /d/y/one.txt was taken
    expect(sessions[1].relocate).toHaveBeenCalledWith('/d/x/sub/two.txt', '/d/y/sub/two.txt');
  });

  it('dirty sessions hold their page; a failing finalizer counts as a refusal', async () => {
    const r = new PreviewSessionRegistry();
    const editor = {
      isDirty: true,
      onFinalize: vi.fn(async () => {
        throw new Error('x');
      }),
    };
    const p = provider([], { createSession: async () => ({ editor }) });
    await r.acquire(p, file('/d/a.md'), null);
    expect(r.isDirtyForPath('/d/a.md')).toBe(true);
    expect(r.isReplaceableForPath('/d/a.md')).toBe(false);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await r.finalizeAll()).toBe(false);
    expect(await r.finalizeProviderPath('other', '/d/a.md')).toBe(true);
  });

  it('an embed destination shows no surface without the embed flag', () => {
    const p: PreviewProvider = { type: 'preview', id: 'p', name: 'P', surface: Surface, destinations: { pageTab: true } };
    expect(previewSurfaceComponent(p, 'embed')).toBeUndefined();
    expect(previewSurfaceComponent(p, 'module')).toBe(Surface);
    expect(previewPresentation('gallery', p)).toBe('file');
    expect(previewPresentation('gallery', { ...p, destinations: {} })).toBe('inspection');
  });
});

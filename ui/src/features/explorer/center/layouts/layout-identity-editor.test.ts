import { describe, expect, it, vi } from 'vitest';
import { LayoutIdentityEditorModel, type LayoutIdentityTarget } from './layout-identity-editor.svelte';
import { buildLayoutIdentityMenuItem } from './layout-identity-menu';
import type { Layout, LayoutIdentityPatch } from './layout-manager.svelte';

function target(layout: Layout | undefined, answer: (p: LayoutIdentityPatch) => Promise<boolean> = async () => true) {
  const calls: LayoutIdentityPatch[] = [];
  const t: LayoutIdentityTarget = {
    get: (id) => (layout && layout.id === id ? layout : undefined),
    updateIdentity: vi.fn(async (_id: string, patch: LayoutIdentityPatch) => {
      calls.push(patch);
      const ok = await answer(patch);
      if (ok && layout) {
        if (patch.name !== undefined) layout.name = patch.name;
        if (patch.icon !== undefined) layout.icon = patch.icon || undefined;
        if (patch.color !== undefined) layout.color = patch.color ?? undefined;
      }
      return ok;
    }),
  };
  return { t, calls };
}

const base = (): Layout => ({ id: 'L', name: 'Work', icon: 'tabler:star', createdAt: 1, updatedAt: 1 });

describe('Layout identity editor', () => {
  it('saves a trimmed, changed name on leaving the field; empty and unchanged names are not saved', async () => {
    const layout = base();
    const { t, calls } = target(layout);
    const m = new LayoutIdentityEditorModel(t, 'L');
    m.input('   ');
    await m.commitName();
    expect(m.error).toBe('Layout name is required');
    expect(m.name).toBe('Work');
    m.input('Work');
    expect(m.error).toBe('');
    await m.commitName();
    m.input('  Plan ');
    expect(m.name).toBe('  Plan ');
    await m.commitName();
    expect(calls).toEqual([{ name: 'Plan' }]);
    expect(m.name).toBe('Plan');
    m.input('Other');
    m.cancelName();
    expect(m.name).toBe('Plan');
  });

  it('saves icon and colour at once, sends removals as empty text and null, skips the current value', async () => {
    const { t, calls } = target(base());
    const m = new LayoutIdentityEditorModel(t, 'L');
    await m.changeIcon('tabler:star');
    await m.changeIcon(null);
    await m.changeColor({ kind: 'theme', token: 'red' });
    await m.changeColor({ kind: 'theme', token: 'red' });
    await m.changeColor(null);
    expect(calls).toEqual([{ icon: '' }, { color: { kind: 'theme', token: 'red' } }, { color: null }]);
  });

  it('shows the failures', async () => {
    const gone = new LayoutIdentityEditorModel(target(base(), async () => false).t, 'L');
    await gone.changeIcon('mdi:x');
    expect(gone.error).toBe('Layout is no longer available');
    const fails = new LayoutIdentityEditorModel(
      target(base(), async () => Promise.reject(new Error('A Layout named "Plan" already exists'))).t,
      'L',
    );
    fails.input('Plan');
    await fails.commitName();
    expect(fails.error).toBe('A Layout named "Plan" already exists');
    const silent = new LayoutIdentityEditorModel(target(base(), async () => Promise.reject({})).t, 'L');
    await silent.changeIcon('mdi:x');
    expect(silent.error).toBe('Could not save Layout');
    expect(new LayoutIdentityEditorModel(target(undefined).t, 'L').layout).toBeUndefined();
  });

  it('keeps a newer pending edit when an older save finishes', async () => {
    let release!: () => void;
    const layout = base();
    const { t } = target(layout, (p) => (p.icon === 'mdi:a' ? new Promise((r) => (release = () => r(true))) : Promise.resolve(true)));
    const m = new LayoutIdentityEditorModel(t, 'L');
    const first = m.changeIcon('mdi:a');
    const second = m.changeIcon('mdi:b');
    await Promise.resolve();
    release();
    await first;
    expect(m.icon).toBe('mdi:b');
    await second;
    expect(m.icon).toBe('mdi:b');
  });

  it('builds the "Edit Layout" submenu with one editor row', () => {
    const item = buildLayoutIdentityMenuItem('L', target(base()).t);
    expect(item).toMatchObject({ type: 'submenu', id: 'edit-layout', label: 'Edit Layout', icon: 'ostrelan-mono:pencil' });
    expect((item as { items: unknown[] }).items).toEqual([
      expect.objectContaining({ type: 'custom', id: 'edit-layout-editor', ariaLabel: 'Layout identity' }),
    ]);
  });
});

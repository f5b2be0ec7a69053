import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import ContextMenusSettingsPage from './ContextMenusSettingsPage.svelte';
import { buildContextMenuCatalog, showAllRegisteredContextMenuEntries, type CatalogRegistration } from './context-menu-catalog';
import { saveQueue, withVisibility } from './context-menu-settings';

const reg = (
  id: string,
  providerId: string,
  providerName: string,
  i: number,
  order?: number,
  submenu?: { id: string; label: string },
): CatalogRegistration => ({
  command: { id, label: id, action: () => {}, defaultPlacements: [{ area: 'contextMenu', order, submenu }] },
  providerId,
  providerName,
  discoveryIndex: i,
});

describe('the catalog and its settings', () => {
  it('merges commands naming one submenu into one entry with the lowest order', () => {
    const catalog = buildContextMenuCatalog([
      reg('a', 'plug.x', 'X', 0, 30, { id: 'tools', label: 'Tools' }),
      reg('b', 'plug.x', 'X', 1, 20, { id: 'tools', label: 'Other label' }),
    ]);
    const tools = catalog.find((e) => e.key === 'submenu:tools')!;
    expect(tools).toMatchObject({ label: 'Tools', order: 20, discoveryIndex: 0 });
  });

  it('"Show all" keeps only the hidden keys of entries not registered now', () => {
    const catalog = buildContextMenuCatalog([reg('a', 'p', 'P', 0)]);
    expect(showAllRegisteredContextMenuEntries(catalog, ['command:a', 'command:plugin.off'])).toEqual(['command:plugin.off']);
    expect(withVisibility(['command:a'], 'command:a', true)).toEqual([]);
    expect(withVisibility(['command:a'], 'command:b', false)).toEqual(['command:a', 'command:b']);
    expect(withVisibility(['command:a'], 'command:a', false)).toEqual(['command:a']);
  });

  it('saves one change after another and goes on after a failure', async () => {
    const seen: string[][] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const save = vi.fn(async (keys: string[]) => {
      seen.push(keys);
      if (seen.length === 1) await first;
      if (seen.length === 2) throw new Error('disk full');
    });
    const enqueue = saveQueue(save);
    const a = enqueue(['1']);
    const b = enqueue(['2']);
    const c = enqueue(['3']);
    await Promise.resolve();
    expect(seen).toEqual([['1']]);
    release();
    await a;
    await expect(b).rejects.toThrow('disk full');
    await c;
    expect(seen).toEqual([['1'], ['2'], ['3']]);
  });

  it('the page lists entries by provider, toggles them, and says when a search finds nothing', async () => {
    const catalog = buildContextMenuCatalog([reg('a', 'korvel.commands.file', 'File', 0), reg('b', 'plug', 'Plugin', 1)]);
    const persist = vi.fn(async () => {});
    render(ContextMenusSettingsPage, { catalog, hiddenKeys: ['command:plugin.gone'], persist });
    const providers = [...document.querySelectorAll('.kor-context-menus-page__provider')].map((e) => e.textContent);
    expect(providers).toEqual(['File', 'Workspaces', 'Plugin']);
    const toggle = document.querySelector(
      '[data-entry-key="command:b"] [role="switch"], [data-entry-key="command:b"] input, [data-entry-key="command:b"] button',
    ) as HTMLElement;
    await fireEvent.click(toggle);
    await vi.waitFor(() => expect(persist).toHaveBeenCalledWith(['command:plugin.gone', 'command:b']));
    const search = document.querySelector('.kor-context-menus-page input') as HTMLInputElement;
    await fireEvent.input(search, { target: { value: 'nothing here' } });
    flushSync();
    expect(document.querySelector('.kor-context-menus-page__empty')?.textContent).toBe('No menu entries match “nothing here”');
  });
});

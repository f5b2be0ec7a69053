// The Core's help openers: the one help tab opened at a page, or at the page it showed last, and its
// moves between pages and guides. (The centre router's identity rule is tested with the router.)
import { describe, expect, it } from 'vitest';
import type { TabContext } from '$features/explorer/center/tab-context';
import { openHelpTab, setHelpTabDocSet, setHelpTabSlug, type HelpOpenHost } from './help-open';

function host(): HelpOpenHost & { opened: unknown[] } {
  const tabs = new Map<string, TabContext>();
  const make = (state: unknown) => {
    const tab = {
      id: 'help',
      moduleInstance: { id: 'm', type: 'korvel.module.help', state },
      updateModuleState(s: unknown) {
        tab.moduleInstance.state = s;
      },
    };
    return tab as unknown as TabContext;
  };
  const h = {
    tabs,
    opened: [] as unknown[],
    async openModule(type: string, state: unknown, options?: { onIdentityHit?: (tab: TabContext) => unknown }) {
      h.opened.push(type);
      const hit = tabs.get('help');
      if (hit) {
        await options?.onIdentityHit?.(hit);
        return hit;
      }
      const tab = make(state);
      tabs.set('help', tab);
      return tab;
    },
    updateTabModuleState(id: string, state: unknown) {
      tabs.get(id)?.updateModuleState(state);
    },
  };
  return h;
}

describe('help openers', () => {
  it('opens the user guide, comes back to the page last read, or goes to a given page', async () => {
    const h = host();
    const tab = await openHelpTab(h);
    expect(tab.moduleInstance?.state).toEqual({ docSet: 'user', slug: '', slugsBySet: { user: '', developer: '' } });
    setHelpTabSlug(h, 'help', 'guide/a');
    setHelpTabDocSet(h, 'help', 'developer');
    setHelpTabSlug(h, 'help', 'api/d');
    expect(tab.moduleInstance?.state).toEqual({ docSet: 'developer', slug: 'api/d', slugsBySet: { user: 'guide/a', developer: 'api/d' } });
    expect(await openHelpTab(h)).toBe(tab);
    expect(tab.moduleInstance?.state).toEqual({ docSet: 'user', slug: 'guide/a', slugsBySet: { user: 'guide/a', developer: 'api/d' } });
    await openHelpTab(h, 'ref/c');
    expect(tab.moduleInstance?.state).toEqual({ docSet: 'user', slug: 'ref/c', slugsBySet: { user: 'ref/c', developer: 'api/d' } });
    expect(h.opened).toEqual(['korvel.module.help', 'korvel.module.help', 'korvel.module.help']);
    expect(h.tabs.size).toBe(1);
  });
});

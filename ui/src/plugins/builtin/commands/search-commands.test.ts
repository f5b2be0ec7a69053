import { describe, expect, it, vi } from 'vitest';
import { searchCommands, type SearchCommandHost } from './search-commands';
import type { CommandContext } from '$app_core/commands/types';

type OpenPanel = SearchCommandHost['openSearchPanel'];

function host(open: boolean, folder: string | null) {
  return { currentFolder: () => folder, openSearchPanel: vi.fn<OpenPanel>(), closeSearchPanel: vi.fn(() => open) };
}

describe('search commands', () => {
  const ctx = {} as CommandContext;
  it('toggles the panel for the current folder, or the home folder without one', () => {
    const provider = searchCommands(host(false, '/data'));
    expect(provider.id).toBe('korvel.commands.search');
    const h = host(false, '/data');
    searchCommands(h).commands[0].action(ctx);
    expect(h.openSearchPanel).toHaveBeenCalledWith('/data', { reset: true, focus: true });
    const shown = host(true, '/data');
    searchCommands(shown).commands[0].action(ctx);
    expect(shown.openSearchPanel).not.toHaveBeenCalled();
    const none = host(false, null);
    searchCommands(none).commands[1].action(ctx);
    expect(none.openSearchPanel).toHaveBeenCalledWith(null, { reset: true, focus: true });
    expect(searchCommands(none).commands[1].shortcut?.defaults).toEqual(['CmdOrCtrl+F']);
  });
});

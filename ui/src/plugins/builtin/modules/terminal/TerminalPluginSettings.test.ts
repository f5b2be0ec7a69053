import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/svelte';
import { fetchTransport, setTransport } from '$framework';
import type { PluginSettings } from '$plugins/host/settings.svelte';
import TerminalPluginSettings from './TerminalPluginSettings.svelte';
import { DEFAULT_TERMINAL_FONT_FAMILY } from './terminal.constants';

afterEach(() => setTransport(fetchTransport));

function settings(initial: unknown = undefined): PluginSettings & { set: ReturnType<typeof vi.fn> } {
  return {
    get: () => initial,
    set: vi.fn(async () => {}),
    getAll: () => ({}),
    getStored: () => initial,
    unset: async () => {},
    reset: async () => {},
    onChange: () => ({ unsubscribe() {} }),
  };
}

describe('TerminalPluginSettings', () => {
  it('offers the installed families as monospace stacks and stores the chosen one', async () => {
    setTransport({
      async invoke(cmd) {
        return cmd === 'get_system_fonts_cmd' ? ['DejaVu Sans Mono', 'Fira Code'] : null;
      },
    });
    const s = settings();
    const view = render(TerminalPluginSettings, { settings: s });
    const select = view.container.querySelector('select')!;
    await waitFor(() => expect(select.disabled).toBe(false));
    expect(view.container.textContent).toContain('Monospace font for the terminal. (2 fonts available)');
    const values = [...select.options].map((o) => o.value);
    expect(values).toContain('"Fira Code", monospace');
    select.value = '"Fira Code", monospace';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect(s.set).toHaveBeenCalledWith('fontFamily', '"Fira Code", monospace');
  });

  it('offers the default alone when the families cannot be listed', async () => {
    setTransport({
      async invoke() {
        throw new Error('no fontconfig');
      },
    });
    const view = render(TerminalPluginSettings, { settings: settings() });
    const select = view.container.querySelector('select')!;
    expect(view.container.textContent).toContain('(loading fonts...)');
    await waitFor(() => expect(select.disabled).toBe(false));
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([[DEFAULT_TERMINAL_FONT_FAMILY, 'Menlo (default)']]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeManager, deriveThemePreview, themeFromDirectory } from './manager.svelte';
import type { ThemeDefinition } from './types';

type Listener = () => void;
function fakeSystem(dark: boolean | null) {
  const listeners = new Set<Listener>();
  const mql = {
    matches: !!dark,
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  };
  vi.stubGlobal('matchMedia', dark === null ? undefined : () => mql);
  return {
    set(next: boolean) {
      mql.matches = next;
      for (const l of listeners) l();
    },
    listeners,
  };
}

const def = (id: string, mode: 'light' | 'dark' = 'dark'): ThemeDefinition => ({ id, name: id, mode, cssUrl: `data:text/css,/*${id}*/` });
const links = () => document.head.querySelectorAll('link#kor-active-theme');
const PREF = { colorScheme: 'system' as const, lightTheme: 'kor.default-light', darkTheme: 'kor.default-dark' };

describe('ThemeManager', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    warn.mockRestore();
    document.head.innerHTML = '';
    document.documentElement.removeAttribute('data-theme');
  });

  function managerWith(system: ReturnType<typeof fakeSystem>) {
    const m = new ThemeManager();
    m.register(def('kor.default-dark'));
    m.register(themeFromDirectory({ id: 'kor.default-light', name: 'Light', mode: 'light' }, 'data:text/css,/*light*/'));
    return { m, system };
  }

  it('follows a dark system, then a light one, through one link element', () => {
    const { m, system } = managerWith(fakeSystem(true));
    m.applyBasedOnPreference(PREF);
    expect(m.activeThemeId).toBe('kor.default-dark');
    expect(document.documentElement.dataset.theme).toBe('kor.default-dark');
    expect(links()).toHaveLength(1);
    const link = links()[0] as HTMLLinkElement;
    expect(link.rel).toBe('stylesheet');
    system.set(false);
    expect(m.activeThemeId).toBe('kor.default-light');
    expect(links()).toHaveLength(1);
    expect(links()[0]).toBe(link);
    expect(link.getAttribute('href')).toBe('data:text/css,/*light*/');
  });

  it('takes dark when the colour-scheme query is unavailable', () => {
    const { m } = managerWith(fakeSystem(null));
    expect(m.systemPrefersDark).toBe(true);
    m.applyBasedOnPreference(PREF);
    expect(m.activeThemeId).toBe('kor.default-dark');
  });

  it('ignores system changes under a fixed scheme and after a direct apply without a system preference', () => {
    const { m, system } = managerWith(fakeSystem(true));
    m.applyBasedOnPreference({ ...PREF, colorScheme: 'light' });
    expect(m.activeThemeId).toBe('kor.default-light');
    system.set(false);
    system.set(true);
    expect(m.activeThemeId).toBe('kor.default-light');

    const other = managerWith(fakeSystem(true)).m;
    other.apply('kor.default-light');
    expect(other.activeThemeId).toBe('kor.default-light');
  });

  it('keeps the current theme when the preferred id is not registered', () => {
    const { m } = managerWith(fakeSystem(true));
    m.applyBasedOnPreference(PREF);
    m.applyBasedOnPreference({ ...PREF, darkTheme: 'plugin.missing' });
    expect(m.activeThemeId).toBe('kor.default-dark');
    expect(warn.mock.calls.at(-1)?.[0]).toMatch(/not found, skipping apply$/);
    m.apply('nope');
    expect(warn.mock.calls.at(-1)?.[0]).toMatch(/not found$/);
    expect(m.activeThemeId).toBe('kor.default-dark');
  });

  it('replaces a re-registered theme in its first position', () => {
    const m = new ThemeManager();
    m.register(def('kor.ayu-dark'));
    m.register(def('kor.nord-dark'));
    m.register(def('kor.tokyo-night'));
    m.register({ ...def('kor.nord-dark'), name: 'Nord again' });
    expect(warn.mock.calls.at(-1)?.[0]).toMatch(/already registered, replacing…$/);
    expect(m.getAllThemes().map((t) => t.id)).toEqual(['kor.ayu-dark', 'kor.nord-dark', 'kor.tokyo-night']);
    expect(m.getTheme('kor.nord-dark')?.name).toBe('Nord again');
  });

  it('unregisters the active theme by clearing it', () => {
    const { m } = managerWith(fakeSystem(true));
    m.apply('kor.default-dark');
    expect(m.unregister('kor.default-dark')).toBe(true);
    expect(links()).toHaveLength(0);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(m.activeThemeId).toBeNull();
    expect(m.unregister('kor.unknown')).toBe(false);
  });

  it('stops following the system after dispose', () => {
    const { m, system } = managerWith(fakeSystem(true));
    m.applyBasedOnPreference(PREF);
    m.dispose();
    expect(system.listeners.size).toBe(0);
  });
});

describe('deriveThemePreview', () => {
  it('reads the three swatches, or nothing when one is missing', () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    el.style.setProperty('--surface-base', '#111');
    el.style.setProperty('--text-primary', '#eee');
    expect(deriveThemePreview(el)).toBeUndefined();
    el.style.setProperty('--accent-primary', '#09f');
    expect(deriveThemePreview(el)).toEqual({ background: '#111', foreground: '#eee', accent: '#09f' });
    expect(deriveThemePreview(null)).toBeUndefined();
    el.remove();
  });
});

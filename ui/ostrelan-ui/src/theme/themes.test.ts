import { describe, expect, it } from 'vitest';
import { contrast } from '../../scripts/color.mjs';
import { REQUIRED_THEME_TOKENS } from './tokens';
import { builtinThemeEntries, registerBuiltinThemes } from './builtin';
import { ThemeManager } from './manager.svelte';
import { readFileSync } from 'node:fs';

// The stylesheets as the web view receives them (read as files: the test runner does not load CSS).
const read = (rel: string) => readFileSync(new URL(rel, import.meta.url), 'utf8');
const baseCss = read('../styles/base.css');

function tokensOf(css: string): Map<string, string> {
  return new Map([...css.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

function themeTokens(id: string): Map<string, string> {
  const dir = id.replace(/^kor\./, '');
  return tokensOf(read(`./themes/${dir}/theme.css`));
}

/** Block of the base stylesheet that holds the theme token defaults. */
const baseDefaults = tokensOf(baseCss.slice(baseCss.indexOf(':where(:root)'), baseCss.indexOf('}', baseCss.indexOf(':where(:root)'))));

export const EXPECTED_THEMES: [string, string, 'light' | 'dark', string, string, string][] = [
  ['kor.ayu-dark', 'Ayu Dark', 'dark', '#0d1017', '#bfbdb6', '#e6b450'],
  ['kor.ayu-light', 'Ayu Light', 'light', '#f8f9fa', '#5c6166', '#f29718'],
  ['kor.ayu-mirage', 'Ayu Mirage', 'dark', '#1f2430', '#cccac2', '#ffcc66'],
  ['kor.catppuccin-frappe', 'Catppuccin Frappé', 'dark', '#303446', '#c6d0f5', '#8caaee'],
  ['kor.catppuccin-latte', 'Catppuccin Latte', 'light', '#eff1f5', '#4c4f69', '#1e66f5'],
  ['kor.catppuccin-macchiato', 'Catppuccin Macchiato', 'dark', '#24273a', '#cad3f5', '#8aadf4'],
  ['kor.catppuccin-mocha', 'Catppuccin Mocha', 'dark', '#1e1e2e', '#cdd6f4', '#89b4fa'],
  ['kor.default-dark', 'Default Dark', 'dark', '#171717', '#f5f5f5', '#3b82f6'],
  ['kor.default-darker', 'Default Darker', 'dark', '#09090b', '#f5f5f5', '#3080ff'],
  ['kor.default-light', 'Default Light', 'light', '#fafafa', '#171717', '#2563eb'],
  ['kor.dracula', 'Dracula', 'dark', '#282a36', '#f8f8f2', '#bd93f9'],
  ['kor.everforest-dark', 'Everforest Dark', 'dark', '#2d353b', '#d3c6aa', '#a7c080'],
  ['kor.everforest-dark-hard', 'Everforest Dark (hard)', 'dark', '#272e33', '#d3c6aa', '#a7c080'],
  ['kor.everforest-dark-soft', 'Everforest Dark (soft)', 'dark', '#333c43', '#d3c6aa', '#a7c080'],
  ['kor.everforest-light', 'Everforest Light', 'light', '#fdf6e3', '#5c6a72', '#8da101'],
  ['kor.everforest-light-hard', 'Everforest Light (hard)', 'light', '#fffbef', '#5c6a72', '#8da101'],
  ['kor.everforest-light-soft', 'Everforest Light (soft)', 'light', '#f3ead3', '#5c6a72', '#8da101'],
  ['kor.gruvbox-dark', 'Gruvbox Dark', 'dark', '#282828', '#ebdbb2', '#fabd2f'],
  ['kor.gruvbox-dark-hard', 'Gruvbox Dark (hard)', 'dark', '#1d2021', '#ebdbb2', '#fabd2f'],
  ['kor.gruvbox-dark-soft', 'Gruvbox Dark (soft)', 'dark', '#32302f', '#ebdbb2', '#fabd2f'],
  ['kor.gruvbox-light', 'Gruvbox Light', 'light', '#fbf1c7', '#3c3836', '#b57614'],
  ['kor.gruvbox-light-hard', 'Gruvbox Light (hard)', 'light', '#f9f5d7', '#3c3836', '#b57614'],
  ['kor.gruvbox-light-soft', 'Gruvbox Light (soft)', 'light', '#f2e5bc', '#3c3836', '#b57614'],
  ['kor.kanagawa', 'Kanagawa', 'dark', '#1f1f28', '#dcd7ba', '#7e9cd8'],
  ['kor.night-owl', 'Night Owl', 'dark', '#011627', '#d6deeb', '#7fdbca'],
  ['kor.nord-dark', 'Nord Dark', 'dark', '#2e3440', '#d8dee9', '#88c0d0'],
  ['kor.nord-light', 'Nord Light', 'light', '#e5e9f0', '#2e3440', '#5e81ac'],
  ['kor.one-dark', 'One Dark', 'dark', '#282c34', '#abb2bf', '#61afef'],
  ['kor.one-light', 'One Light', 'light', '#fafafa', '#383a42', '#4078f2'],
  ['kor.rose-pine-dark', 'Rosé Pine', 'dark', '#191724', '#e0def4', '#ebbcba'],
  ['kor.rose-pine-light', 'Rosé Pine Dawn', 'light', '#faf4ed', '#575279', '#d7827e'],
  ['kor.solarized-dark', 'Solarized Dark', 'dark', '#002b36', '#839496', '#268bd2'],
  ['kor.solarized-light', 'Solarized Light', 'light', '#fdf6e3', '#657b83', '#268bd2'],
  ['kor.tokyo-night', 'Tokyo Night', 'dark', '#1a1b26', '#c0caf5', '#7aa2f7'],
  ['kor.tokyo-night-light', 'Tokyo Night Light', 'light', '#d5d6db', '#343b58', '#2e7de9'],
  ['kor.tokyo-night-moon', 'Tokyo Night Moon', 'dark', '#222436', '#c8d3f5', '#82aaff'],
  ['kor.tokyo-night-storm', 'Tokyo Night Storm', 'dark', '#24283b', '#c0caf5', '#7aa2f7'],
];

const LIGHT_OPTION_TOKENS = REQUIRED_THEME_TOKENS.filter((t) => /^--option-\w+-light$/.test(t));
const OMIT_LIGHT_OPTIONS = new Set([
  'kor.everforest-light',
  'kor.everforest-light-hard',
  'kor.everforest-light-soft',
  'kor.gruvbox-light',
  'kor.gruvbox-light-hard',
  'kor.gruvbox-light-soft',
  'kor.rose-pine-light',
]);
const SETS_SHADOW = new Set(['kor.default-dark', 'kor.default-darker']);

describe('built-in themes', () => {
  it('are the 37 themes in registration order with their names, modes and preview swatches', () => {
    const got = builtinThemeEntries.map(({ manifest: m }) => [
      m.id,
      m.name,
      m.mode,
      m.preview?.background,
      m.preview?.foreground,
      m.preview?.accent,
    ]);
    expect(got).toEqual(EXPECTED_THEMES);
    // (The test runner does not serve stylesheets, so the addresses are only checked in the build.)
    for (const e of builtinThemeEntries) expect(typeof e.cssUrl).toBe('string');
  });

  it('registers 14 light and 23 dark themes, once', () => {
    const m = new ThemeManager();
    registerBuiltinThemes(m);
    registerBuiltinThemes(m);
    expect(m.getAllThemes()).toHaveLength(37);
    const light = m.getThemesByMode('light');
    const dark = m.getThemesByMode('dark');
    expect([light.length, light[0].id]).toEqual([14, 'kor.ayu-light']);
    expect([dark.length, dark[0].id]).toEqual([23, 'kor.ayu-dark']);
  });

  it.each(EXPECTED_THEMES.map((t) => t[0]))('%s sets exactly the tokens it should', (id) => {
    const tokens = themeTokens(id);
    for (const token of tokens.keys()) expect(REQUIRED_THEME_TOKENS).toContain(token);
    const expected = REQUIRED_THEME_TOKENS.filter((t) => {
      if (t === '--shadow-panel') return SETS_SHADOW.has(id);
      if (LIGHT_OPTION_TOKENS.includes(t)) return !OMIT_LIGHT_OPTIONS.has(id);
      return true;
    });
    expect([...tokens.keys()].sort()).toEqual([...expected].sort());
  });

  // Readability: primary text meets WCAG AA (4.5:1) on every surface of its theme; secondary text,
  // text on the accent and selected text meet the 3:1 of large text and interface components.
  it.each(EXPECTED_THEMES.map((t) => t[0]))('%s keeps text readable on its surfaces', (id) => {
    const t = new Map([...baseDefaults, ...themeTokens(id)]);
    const surfaces = ['deep', 'sunken', 'base', 'dim', 'raised', 'overlay'].map((s) => t.get(`--surface-${s}`)!);
    for (const s of surfaces) expect(contrast(t.get('--text-primary')!, s), `primary on ${s}`).toBeGreaterThanOrEqual(4.5);
    for (const s of ['--surface-base', '--surface-sunken', '--surface-raised']) {
      expect(contrast(t.get('--text-secondary')!, t.get(s)!), `secondary on ${s}`).toBeGreaterThanOrEqual(3);
    }
    expect(contrast(t.get('--text-on-accent')!, t.get('--accent-primary')!)).toBeGreaterThanOrEqual(3);
    expect(contrast(t.get('--selection-text')!, t.get('--selection-bg')!)).toBeGreaterThanOrEqual(3);
  });
});

describe('base stylesheet', () => {
  it('gives every theme token the Default Dark value', () => {
    const dark = themeTokens('kor.default-dark');
    expect([...baseDefaults.keys()]).toEqual([...REQUIRED_THEME_TOKENS]);
    for (const token of REQUIRED_THEME_TOKENS) expect(baseDefaults.get(token), token).toBe(dark.get(token));
  });

  it('leaves Gruvbox Light on the Default Dark lighter options and shadow', () => {
    const gruvbox = themeTokens('kor.gruvbox-light');
    const effective = new Map([...baseDefaults, ...gruvbox]);
    expect(gruvbox.has('--option-orange-light')).toBe(false);
    expect(effective.get('--option-orange-light')).toBe('#fb923c');
    expect(effective.get('--shadow-panel')).toBe('0 0 20px 0px #0003');
  });

  it('keeps its defaults below any theme stylesheet and mixes colours only where supported', () => {
    // Zero-specificity defaults: a theme's :root rule wins regardless of load order.
    expect(baseCss).toContain(':where(:root) {');
    const plain = baseCss.slice(0, baseCss.indexOf('@supports'));
    expect(plain).toContain('--color-surface-overlay-hover: var(--surface-overlay);');
    expect(plain).not.toMatch(/color-mix\(/);
    expect(baseCss).toContain('--color-surface-overlay-hover: color-mix(in srgb, var(--surface-overlay) 60%, transparent);');
  });
});

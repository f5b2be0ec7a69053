// The interface kit in the real window: base tokens, fonts, icon chunks from the asset scheme, and the
// one theme stylesheet link switching the look. Screenshots of a token specimen under two themes are
// written to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots) for people to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');

/** The built stylesheet of a built-in theme, found by its token values; its address in the page. */

let k;
before(async () => {
  k = await startKorvel();
});
after(async () => {
  await k?.stop();
});

test('the base stylesheet, both font families and icon chunks are served by the application itself', async () => {
  const r = await k.exec(async () => {
    const root = getComputedStyle(document.documentElement);
    await Promise.all([document.fonts.load('16px Inter'), document.fonts.load('italic 16px Inter'), document.fonts.load('16px "JetBrains Mono"')]);
    const chunk = await fetch('/icons/mdi/0.json').then((res) => res.json());
    return {
      theme: document.documentElement.dataset.theme ?? null,
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      surfaceBase: root.getPropertyValue('--surface-base').trim(),
      alias: root.getPropertyValue('--color-txt-primary').trim(),
      zPopover: root.getPropertyValue('--z-popover').trim(),
      inter: document.fonts.check('16px Inter'),
      interItalic: document.fonts.check('italic 16px Inter'),
      mono: document.fonts.check('16px "JetBrains Mono"'),
      chunkPrefix: chunk.prefix,
      chunkGlyphs: Object.keys(chunk.icons).length,
    };
  });
  // Before any theme the kit's defaults follow the window's scheme: Default Dark or Default Light values.
  if (r.theme === null) assert.equal(r.surfaceBase, r.dark ? '#1c1c1c' : '#fafafa');
  assert.ok(r.alias.length > 0);
  assert.equal(r.zPopover, '1100');
  assert.deepEqual([r.inter, r.interItalic, r.mono], [true, true, true]);
  assert.equal(r.chunkPrefix, 'mdi');
  assert.ok(r.chunkGlyphs > 50);
});

test('switching themes changes only the address of the one theme link; screenshots under two themes', async () => {
  const themes = [
    { id: 'kor.nord-dark', scheme: 'dark', key: 'dark_theme', base: '#2e3440' },
    { id: 'kor.default-light', scheme: 'light', key: 'light_theme', base: '#fafafa' },
  ];
  mkdirSync(shots, { recursive: true });
  // A specimen drawn with the kit's tokens and shared panel styles.
  await k.exec(() => {
    const el = document.createElement('div');
    el.id = 'e2e-kit-specimen';
    el.className = 'kor-frosted-panel';
    el.style.cssText = 'position:fixed;left:40px;top:80px;width:420px;padding:16px;z-index:99;font:14px var(--font-sans);color:var(--text-primary)';
    const chip = (bg, fg, text) =>
      `<span style="display:inline-block;margin:2px;padding:4px 10px;border-radius:8px;background:var(${bg});color:var(${fg})">${text}</span>`;
    el.innerHTML = [
      '<div style="font-weight:600;margin-bottom:8px">Theme specimen</div>',
      '<div style="color:var(--text-secondary)">Secondary text · <span style="color:var(--text-tertiary)">tertiary</span></div>',
      `<div style="margin:8px 0">${chip('--accent-primary', '--text-on-accent', 'Primary')}${chip('--surface-raised', '--text-primary', 'Secondary')}${chip('--color-danger-base', '--semantic-error', 'Danger')}</div>`,
      `<div>${['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray']
        .map((c) => `<span style="display:inline-block;width:18px;height:18px;margin:2px;border-radius:9999px;background:var(--option-${c})"></span>`)
        .join('')}</div>`,
      '<pre style="margin:8px 0 0;padding:8px;border-radius:6px;background:var(--surface-sunken);font:12px var(--font-mono)"><span style="color:var(--syntax-keyword)">const</span> <span style="color:var(--syntax-variable)">x</span> = <span style="color:var(--syntax-string)">"kit"</span>; <span style="color:var(--syntax-comment)">// mono</span></pre>',
    ].join('');
    document.body.appendChild(el);
  });
  for (const theme of themes) {
    // As a user would: the appearance preferences name the theme; the theme manager swaps the link.
    const cfg = await k.invoke('get_config_cmd');
    cfg.appearance.color_scheme = theme.scheme;
    cfg.appearance[theme.key] = theme.id;
    await k.invoke('set_config_cmd', { cfg });
    await k.waitFor((base) => getComputedStyle(document.documentElement).getPropertyValue('--surface-base').trim() === base, {
      args: [theme.base],
      timeout: 15000,
    });
    const state = await k.exec(() => ({
      links: document.querySelectorAll('link#kor-active-theme').length,
      // Tokens a theme leaves out keep the base (Default Dark) value.
      shadow: getComputedStyle(document.documentElement).getPropertyValue('--shadow-panel').trim(),
    }));
    assert.equal(state.links, 1);
    assert.ok(state.shadow.length > 0);
    // Let the web view paint the new look before taking the picture.
    await k.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));
    const png = await k.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    writeFileSync(join(shots, `uikit-${theme.id}.png`), png);
  }
});

// The settings window on the real app: opened from the left dock's footer, a page for every category
// of its sidebar (each looked at in a screenshot), the theme and the hidden-files rule changed there and
// followed by the main window at once, a category asked for from the main window, and both choices
// kept over a restart. Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForMain(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
}

async function switchToSettings(k, main) {
  for (let i = 0; i < 150; i++) {
    const handles = await k.request('GET', '/window/handles');
    const other = handles.find((h) => h !== main);
    if (other) {
      await k.request('POST', '/window', { handle: other });
      await k.waitFor(() => document.querySelector('[data-settings-ready="true"]') !== null, { timeout: 30000 });
      return other;
    }
    await sleep(100);
  }
  throw new Error('the settings window did not open');
}

async function waitConfig(k, pattern) {
  const file = join(k.home, '.korvel', 'config.toml');
  for (let i = 0; i < 100; i++) {
    if (existsSync(file) && pattern.test(readFileSync(file, 'utf8'))) return;
    await sleep(100);
  }
  throw new Error(`config.toml never matched ${pattern}: ${existsSync(file) ? readFileSync(file, 'utf8') : 'missing'}`);
}

const pressCtrlH = () => {
  const init = { key: 'h', code: 'KeyH', ctrlKey: true, bubbles: true, cancelable: true };
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', init));
};

test('settings from the footer: every page, theme and hidden files followed by the main window, kept after a restart', async () => {
  let k = await startKorvel();
  const root = k.root;
  try {
    await waitForMain(k);
    const main = await k.request('GET', '/window');
    await k.exec(() => document.querySelector('[data-dock="left"] footer button').click());
    await switchToSettings(k, main);

    // Every category of the sidebar shows its page.
    const categories = await k.exec(() => [...document.querySelectorAll('[data-category]')].map((b) => b.getAttribute('data-category')));
    assert.deepEqual(categories, [
      'general', 'appearance', 'updates', 'about', 'editor', 'shortcuts', 'toolbar', 'contextMenus', 'visibility', 'openBehavior', 'media',
      'pluginCommunity', 'pluginViewModes', 'pluginPreviews', 'pluginMetadata', 'pluginPanels', 'pluginCommands', 'developer',
    ]);
    mkdirSync(shots, { recursive: true });
    for (const id of categories) {
      await k.exec((id) => document.querySelector(`[data-category="${id}"]`).click(), id);
      await k.waitFor((id) => document.querySelector(`[data-settings-category="${id}"] .kor-settings-app__content`)?.textContent.trim().length > 0, { args: [id] });
      await sleep(250);
      writeFileSync(join(shots, `settings-${id}.png`), await k.screenshot());
    }
    // The About page knows the version and the tools' status.
    await k.exec(() => document.querySelector('[data-category="about"]').click());
    await k.waitFor(() => /\(v\d+\.\d+\.\d+/.test(document.body.innerText) && !document.body.innerText.includes('Checking...'), { timeout: 20000 });
    // The Updates page shows the running version.
    await k.exec(() => document.querySelector('[data-category="updates"]').click());
    await k.waitFor(() => /Current version\s*v\d+\.\d+\.\d+/.test(document.body.innerText));

    // Theme: Dark, applied here at once.
    await k.exec(() => document.querySelector('[data-category="appearance"]').click());
    await k.waitFor(() => document.querySelectorAll('[role="radio"]').length > 0);
    await k.exec(() => [...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent.trim() === 'Dark').click());
    await k.waitFor(() => document.documentElement.getAttribute('data-theme') === 'kor.default-dark');
    // Hidden files: on.
    await k.exec(() => document.querySelector('[data-category="visibility"]').click());
    await k.waitFor(() => document.querySelector('[data-setting="Show Hidden Files"]') !== null);
    await k.exec(() => document.querySelector('[data-setting="Show Hidden Files"]').click());
    await waitConfig(k, /color_scheme = "dark"/);
    await waitConfig(k, /show_hidden_files = true/);
    writeFileSync(join(shots, 'settings-visibility-on.png'), await k.screenshot());

    // The main window follows at once: its theme, and its hidden-files rule (its own toggle turns the
    // rule it now holds, true, into false).
    await k.request('POST', '/window', { handle: main });
    await k.waitFor(() => document.documentElement.getAttribute('data-theme') === 'kor.default-dark');
    await k.exec(pressCtrlH);
    await waitConfig(k, /show_hidden_files = false/);
    await k.exec(pressCtrlH);
    await waitConfig(k, /show_hidden_files = true/);
    writeFileSync(join(shots, 'settings-main-dark.png'), await k.screenshot());

    // A category asked for from the main window switches the open settings window.
    await k.invoke('open_settings_window_cmd', { initialCategory: 'media' });
    const settings = (await k.request('GET', '/window/handles')).find((h) => h !== main);
    await k.request('POST', '/window', { handle: settings });
    await k.waitFor(() => document.querySelector('[data-settings-category="media"]') !== null);

    // Restart on the same home tree: both choices are kept.
    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await waitForMain(k);
    const main2 = await k.request('GET', '/window');
    assert.equal(await k.exec(() => document.documentElement.getAttribute('data-theme')), 'kor.default-dark');
    await k.invoke('open_settings_window_cmd', { initialCategory: 'visibility' });
    await switchToSettings(k, main2);
    await k.waitFor(() => document.querySelector('[data-setting="Show Hidden Files"] [role="switch"]')?.getAttribute('aria-checked') === 'true');
    await k.exec(() => document.querySelector('[data-category="appearance"]').click());
    await k.waitFor(() => [...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent.trim() === 'Dark')?.getAttribute('aria-checked') === 'true');
  } finally {
    try {
      await k.stop();
    } catch {}
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

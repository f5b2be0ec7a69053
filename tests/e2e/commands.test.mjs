// Commands on the real app, driven by real key presses: a shortcut opens a new tab, the command bar
// finds and runs a command, the window menu opens from the keyboard and runs its command once, and a
// binding recorded in the settings window works at once and again after a restart.
//
// Keys go through the X server (xdotool), so they travel the way a user's do: GTK, the web view, the
// page. This file starts its own X server, so that windows of tests running alongside never take the
// keyboard focus. Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { chooseFromWindowMenu, startPrivateX } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const NEW_TAB_ACTION = 'command.korvel.commands.tabs.core.tab.new';

let xvfb;

const startX = startPrivateX;

function xdo(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', env: process.env }).trim();
}

/** Gives the keyboard focus to the visible Korvel window of the given width (or the widest). */
function focusWindow(width) {
  const ids = xdo('search', '--onlyvisible', '--class', 'korvel').split('\n').filter(Boolean);
  const sized = ids.map((id) => {
    const geometry = xdo('getwindowgeometry', id);
    const w = Number(/Geometry: (\d+)x/.exec(geometry)?.[1] ?? 0);
    return { id, w };
  });
  sized.sort((a, b) => b.w - a.w);
  const pick = width ? sized.find((s) => s.w === width) : sized[0];
  assert.ok(pick, `no Korvel window to focus among ${JSON.stringify(sized)}`);
  xdo('windowfocus', '--sync', pick.id);
  return pick.id;
}

function screenshotX(name) {
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-window', 'root', join(shots, name)], { env: process.env });
}

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  // The key listener and the window menu start right after the window is ready.
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 10000 });
}

const tabCount = (k) => k.exec(() => document.querySelectorAll('[data-center-root] [role="tab"]').length);

before(async () => {
  xvfb = await startX();
});
after(() => {
  xvfb?.kill();
});

test('a shortcut opens a new tab, and the command bar finds and runs a command', async () => {
  const k = await startKorvel();
  try {
    await waitForReady(k);
    focusWindow();
    const start = await tabCount(k);
    xdo('key', 'ctrl+t');
    await k.waitFor((n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 1, { args: [start] });

    xdo('key', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '30', 'duplicate');
    const rows = await k.waitFor(() => {
      const r = [...document.querySelectorAll('[data-command-bar] [data-command-id]')].map((e) => e.dataset.commandId);
      return r.length === 1 && r;
    });
    assert.deepEqual(rows, ['core.tab.duplicate']);
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, 'command-bar-query.png'), await k.screenshot());
    xdo('key', 'Return');
    await k.waitFor((n) => !document.querySelector('[data-command-bar]') && document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 2, { args: [start] });

    // With an empty query the command just run leads the "Recent" group.
    xdo('key', 'ctrl+p');
    const recent = await k.waitFor(() => {
      const title = document.querySelector('[data-command-bar] .kor-cmd-bar__group-title');
      const first = document.querySelector('[data-command-bar] [data-row-index="0"]');
      return title && first && { title: title.textContent, first: first.dataset.commandId };
    });
    assert.deepEqual(recent, { title: 'Recent', first: 'core.tab.duplicate' });
    writeFileSync(join(shots, 'command-bar-recent.png'), await k.screenshot());
    xdo('key', 'Escape');
    await k.waitFor(() => !document.querySelector('[data-command-bar]'));
  } finally {
    await k.stop();
  }
});

test('the keys of the shell commands do what they say', async () => {
  const k = await startKorvel();
  try {
    await waitForReady(k);
    focusWindow();
    const tabs = () => k.exec(() => [...document.querySelectorAll('[data-center-root] [role="tab"]')].map((t) => ({ id: t.id, on: t.getAttribute('aria-selected') === 'true' })));
    const activeIndex = async () => (await tabs()).findIndex((t) => t.on);
    const press = async (key, until, args = []) => {
      xdo('key', key);
      await k.waitFor(until, { args, timeout: 5000 }).catch((e) => {
        throw new Error(`${key}: ${e.message}`);
      });
    };
    const count = (n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n;
    const active = (i) => [...document.querySelectorAll('[data-center-root] [role="tab"]')].findIndex((t) => t.getAttribute('aria-selected') === 'true') === i;
    await press('ctrl+t', count, [2]);
    await press('ctrl+t', count, [3]);
    await press('ctrl+1', active, [0]);
    await press('ctrl+3', active, [2]);
    await press('ctrl+Tab', active, [0]); // from the last to the first
    await press('ctrl+shift+Tab', active, [2]); // and back round
    await sleep(300);
    xdo('key', 'ctrl+9'); // there is no ninth tab
    await sleep(400);
    assert.equal(await activeIndex(), 2);
    await press('ctrl+w', count, [2]);
    await press('ctrl+alt+shift+Right', () => document.querySelectorAll('[data-center-group]').length === 2);
    await press('ctrl+b', () => !document.querySelector('[data-dock="left"]'));
    await press('ctrl+shift+b', () => !document.querySelector('[data-dock="right"]'));
    await press('ctrl+b', () => !!document.querySelector('[data-dock="left"]'));
    await press('ctrl+j', () => !!document.querySelector('[data-dock="bottom"]'));
    screenshotX('keys-split-and-docks.png');
    // The bottom dock opens on the terminal, which takes the keys (they are the shell's); the window's
    // own keys below are pressed with the focus back outside it.
    await k.waitFor(() => !!document.activeElement?.closest('[data-dock="bottom"]'), { timeout: 5000 }).catch(() => {});
    await k.exec(() => document.activeElement?.blur());
    const config = join(k.home, '.korvel', 'config.toml');
    const waitFile = async (pattern) => {
      for (let i = 0; i < 50; i++) {
        if (existsSync(config) && pattern.test(readFileSync(config, 'utf8'))) return;
        await sleep(100);
      }
      throw new Error(`config.toml never matched ${pattern}: ${existsSync(config) ? readFileSync(config, 'utf8') : 'missing'}`);
    };
    xdo('key', 'ctrl+equal');
    await waitFile(/ui_zoom = 1\.1\b/);
    xdo('key', 'ctrl+minus');
    await waitFile(/ui_zoom = 1(\.0)?\s/);
    xdo('key', 'ctrl+equal');
    await waitFile(/ui_zoom = 1\.1\b/);
    xdo('key', 'ctrl+0');
    await waitFile(/ui_zoom = 1(\.0)?\s/);
    xdo('key', 'ctrl+h');
    await waitFile(/show_hidden_files = true/);
    await k.exec(() => void (window.__beforeReload = true));
    xdo('key', 'ctrl+shift+r');
    await k.waitFor(() => window.__beforeReload === undefined && document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  } finally {
    await k.stop();
  }
});

test('the window menu opens from the keyboard and runs its command once', async () => {
  const k = await startKorvel();
  try {
    await waitForReady(k);
    await k.recordEvents(['korvel://menu-event']);
    assert.equal(await k.exec(() => !!document.querySelector('[data-dock="left"]')), true);
    focusWindow();
    // F10 opens "File"; Left goes round to "View", whose first row is "Left Dock"; Return chooses it.
    await chooseFromWindowMenu({ sideways: ['Left'], beforeChoosing: () => screenshotX('window-menu-view.png') });
    await k.waitFor(() => !document.querySelector('[data-dock="left"]'));
    await sleep(500);
    const events = await k.recordedEvents();
    assert.deepEqual(events, [{ event: 'korvel://menu-event', payload: { id: 'core.panel.left.toggle' } }]);
    assert.equal(await k.exec(() => !!document.querySelector('[data-dock="left"]')), false, 'toggled exactly once');
    screenshotX('window-menu-after.png');
  } finally {
    await k.stop();
  }
});

test('a binding recorded in the settings window works at once and after a restart', async () => {
  let k = await startKorvel();
  const root = k.root;
  try {
    await waitForReady(k);
    const main = await k.request('GET', '/window');
    focusWindow();
    xdo('key', 'ctrl+comma');
    let settings = null;
    for (let i = 0; i < 150 && !settings; i++) {
      const handles = await k.request('GET', '/window/handles');
      settings = handles.length === 2 ? handles.find((h) => h !== main) : null;
      if (!settings) await sleep(100);
    }
    assert.ok(settings, 'Ctrl+, opened the settings window');
    await k.request('POST', '/window', { handle: settings });
    // The window opens on General; its sidebar is there once the window has started.
    await k.waitFor(() => document.querySelector('[data-category="shortcuts"]') !== null, { timeout: 30000 });
    await k.exec(() => document.querySelector('[data-category="shortcuts"]').click());
    const badge = `[data-shortcut-id="${NEW_TAB_ACTION}"] .kor-shortcut-row__badge`;
    await k.waitFor((sel) => document.querySelector(sel)?.dataset.binding === 'CmdOrCtrl+T', { args: [badge], timeout: 15000 });
    await k.exec((sel) => document.querySelector(sel).click(), badge);
    await k.waitFor(() => document.activeElement?.classList.contains('kor-shortcut-recorder__field'));
    // WebDriver has no key input; the recorder reads the key event the page receives.
    await k.exec(() =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'y', code: 'KeyY', ctrlKey: true, altKey: true, bubbles: true, cancelable: true }),
      ),
    );
    await k.waitFor((sel) => document.querySelector(sel)?.dataset.binding === 'Ctrl+Alt+Y', { args: [badge] });
    writeFileSync(join(shots, 'settings-shortcuts.png'), await k.screenshot());
    const file = join(k.home, '.korvel', 'state', 'shortcuts.json');
    assert.ok(existsSync(file));
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')).shortcutOverrides, { [NEW_TAB_ACTION]: ['Ctrl+Alt+Y'] });

    // The main window took the new binding when the settings window announced it.
    await k.request('POST', '/window', { handle: main });
    await sleep(500);
    focusWindow();
    let start = await tabCount(k);
    xdo('key', 'ctrl+alt+y');
    await k.waitFor((n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 1, { args: [start] });

    await k.stop({ keepRoot: true });
    k = await startKorvel({ root: k.root });
    await waitForReady(k);
    focusWindow();
    start = await tabCount(k);
    xdo('key', 'ctrl+t');
    await sleep(700);
    assert.equal(await tabCount(k), start, 'the replaced factory binding does nothing');
    xdo('key', 'ctrl+alt+y');
    await k.waitFor((n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 1, { args: [start] });
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

// The frame of the main window as a user meets it: the window controls in the right dock's bar (and
// in the centre's top-right bar while that dock is hidden), the Settings button of the left dock's
// footer, and the Enter key in a confirmation dialog.
//
// Minimising and maximising need a window manager, which the shared display of the other tests does
// not run; this file starts its own X display with one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let k;
let display;
let wm;
const shots = process.env.KORVEL_E2E_SHOTS;

async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    detached: true,
  });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  const env = { ...process.env, DISPLAY: `:${number}` };
  delete env.XAUTHORITY;
  const manager = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore', detached: true });
  await sleep(500);
  return { xvfb, manager, env };
}

before(async () => {
  display = await startDisplay();
  wm = display.manager;
  process.env.DISPLAY = display.env.DISPLAY;
  delete process.env.XAUTHORITY;
  k = await startKorvel();
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
});

after(async () => {
  await k?.stop();
  for (const p of [wm, display?.xvfb]) {
    try {
      process.kill(-p.pid, 'SIGTERM');
    } catch {}
  }
});

async function shot(name) {
  const png = await k.screenshot();
  if (shots) {
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, `${name}.png`), png);
  }
  return png;
}

async function until(what, fn, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${last})`);
}

/** Where the window controls are: the bar that holds them and their box. */
const controlsPlace = () =>
  k.exec(() => {
    const groups = [...document.querySelectorAll('[role="group"][aria-label="Window controls"]')];
    return groups.map((g) => {
      const bar = g.parentElement;
      const box = g.getBoundingClientRect();
      return {
        dock: g.closest('[data-dock]')?.getAttribute('data-dock') ?? null,
        centre: !!g.closest('[data-center-group]'),
        lastInBar: bar.lastElementChild === g,
        right: Math.round(window.innerWidth - box.right),
        top: Math.round(box.top),
        buttons: [...g.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
      };
    });
  });

test('the window controls sit at the right end of the right dock bar, with no title strip above the window', async () => {
  const [place, ...others] = await controlsPlace();
  assert.deepEqual(others, []);
  assert.equal(place.dock, 'right');
  assert.equal(place.lastInBar, true);
  assert.ok(place.right <= 12 && place.top <= 8, JSON.stringify(place));
  assert.deepEqual(place.buttons, ['Minimize window', 'Maximize/restore window', 'Close window']);
  const layout = await k.exec(() => ({
    strip: document.querySelector('.kor-title-strip') !== null,
    tops: ['[data-dock="left"]', '[data-dock="right"]', '[data-center-root]'].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().top)),
    dragRegions: document.querySelectorAll('[data-kor-drag-region]').length,
  }));
  assert.equal(layout.strip, false);
  assert.deepEqual(layout.tops, [0, 0, 0], 'docks and centre begin at the top of the window');
  assert.ok(layout.dragRegions >= 2, 'the top bars still move the window');
  await shot('shell-right-dock-controls');
});

test('while the right dock is hidden the controls move to the top-right bar of the centre, and come back', async () => {
  await k.exec(() => document.querySelector('[data-dock="right"] [aria-label="Hide Right Dock"]').click());
  await until('the right dock gone', () => k.exec(() => document.querySelector('[data-dock="right"]') === null));
  const [place] = await controlsPlace();
  assert.equal(place.centre, true);
  assert.equal(place.lastInBar, true);
  assert.ok(place.right <= 12 && place.top <= 8, JSON.stringify(place));
  const toggle = await k.exec(() => {
    const b = document.querySelector('[data-center-group] [aria-label="Show Right Dock"]');
    return b && b.getAttribute('aria-pressed');
  });
  assert.equal(toggle, 'false');
  await shot('shell-right-dock-hidden');
  await k.exec(() => document.querySelector('[aria-label="Show Right Dock"]').click());
  await until('the right dock back', async () => (await controlsPlace())[0]?.dock === 'right');
});

test('Enter on a focused Cancel button cancels a danger confirmation; Enter elsewhere confirms', async () => {
  // The dialog is the kit's own, opened through the page's modal manager.
  const opened = await k.exec(async () => {
    // The chunk that holds the kit's modal manager; its page-wide accessor is the short export that
    // returns the manager (or throws before set-up).
    const scripts = [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.href);
    for (const url of scripts) {
      const text = await (await fetch(url)).text();
      if (!text.includes('ModalManager not initialized')) continue;
      const mod = await import(url);
      for (const value of Object.values(mod)) {
        const source = typeof value === 'function' ? String(value) : '';
        if (value.length !== 0 || source.length > 120 || !source.includes('throw') || source.includes('=')) continue;
        let modal;
        try {
          modal = value();
        } catch {
          continue;
        }
        if (!modal || typeof modal.confirm !== 'function' || !Array.isArray(modal.stack)) continue;
        window.__confirm = (options) => {
          window.__answer = 'pending';
          modal.confirm(options).then((answer) => (window.__answer = answer));
        };
        return true;
      }
    }
    return false;
  });
  assert.equal(opened, true, 'the modal manager of the page was found');

  await k.exec(() => window.__confirm({ title: 'Delete everything?', message: 'This cannot be undone.', danger: true }));
  await until('the dialog focused its first button', () =>
    k.exec(() => document.activeElement?.closest('.kor-dialog') !== null && document.activeElement?.textContent.trim() === 'Cancel'),
  );
  await shot('shell-confirm-cancel-focused');
  // The driver has no key input here: the key press is dispatched to the focused Cancel button.
  await k.exec(() =>
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })),
  );
  await until('the answer', async () => (await k.exec(() => window.__answer)) !== 'pending');
  assert.equal(await k.exec(() => window.__answer), false);
  await until('the dialog gone', () => k.exec(() => document.querySelector('.kor-dialog') === null));

  await k.exec(() => window.__confirm({ title: 'Move to the Trash?' }));
  await until('the dialog', () => k.exec(() => document.querySelector('.kor-dialog') !== null));
  await k.exec(() => {
    document.activeElement?.blur();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
  await until('the answer', async () => (await k.exec(() => window.__answer)) !== 'pending');
  assert.equal(await k.exec(() => window.__answer), true);
});

test('the Settings button of the left dock footer opens the settings window; the Help button stands beside it', async () => {
  const footer = await k.exec(() =>
    [...document.querySelectorAll('[data-dock="left"] footer button')].map((b) => b.textContent.trim() || b.getAttribute('aria-label')),
  );
  assert.deepEqual(footer, ['Settings', 'Help', 'Show Bottom Dock']);
  await k.exec(() => document.querySelector('[data-dock="left"] footer button').click());
  await until('the settings window', async () => (await k.windowLabels()).includes('korvel-settings'));
  assert.equal(await k.invoke('plugin:window|is_visible', { label: 'korvel-settings' }), true);
  await k.invoke('plugin:window|close', { label: 'korvel-settings' });
  await until('the settings window closed', async () => !(await k.windowLabels()).includes('korvel-settings'));
});

test('the window controls maximise, restore, minimise and close the window', async () => {
  const click = (label) => k.exec((label) => document.querySelector(`[data-dock="right"] [aria-label="${label}"]`).click(), label);
  const state = async (op) => k.invoke(`plugin:window|${op}`, { label: 'main' });
  assert.equal(await state('is_maximized'), false);
  await click('Maximize/restore window');
  await until('maximised', () => state('is_maximized'));
  await shot('shell-maximised');
  await click('Maximize/restore window');
  await until('restored', async () => !(await state('is_maximized')));
  await click('Minimize window');
  await until('minimised', () => state('is_minimized'));
  await click('Close window');
  // The last main window closed: the application ends, and with it the driven session.
  await until(
    'the application ended',
    async () => {
      try {
        await k.windowLabels();
        return false;
      } catch {
        return true;
      }
    },
    15000,
  );
});

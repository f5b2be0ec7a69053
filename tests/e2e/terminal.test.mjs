// The terminal module in the real window: the bottom dock's key opens a terminal beside the files,
// whose shell runs in the shown folder and answers what is typed; more sessions come from "New
// terminal", closing one ends its shell without leaving a zombie, and a shell that exits shows its end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { realpathSync } from 'node:fs';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

/** A line typed into the focused terminal through X, as a user types it. */
function typeLine(text) {
  xdo('type', '--delay', '8', text);
  xdo('key', 'Return');
}

const screen = (k) => k.exec(() => document.querySelector('.kor-terminal-view .xterm-rows')?.innerText ?? '');

async function waitScreen(k, pattern, what) {
  await k.waitFor((src) => new RegExp(src).test(document.querySelector('.kor-terminal-view .xterm-rows')?.innerText ?? ''), {
    args: [pattern.source], timeout: 15000,
  }).catch(async (e) => {
    throw new Error(`${what}: ${e.message}\n${await screen(k)}`);
  });
  return screen(k);
}

const psStat = (pid) => spawnSync('ps', ['-o', 'stat=', '-p', String(pid)]).stdout.toString().trim();

test('a terminal opened beside the files runs a shell in the shown folder; closing a session ends its shell', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 10000 });
    focusKorvel();
    xdo('key', 'ctrl+j');
    await k.waitFor(() => document.querySelector('.kor-terminal-module .xterm') !== null, { timeout: 15000 });
    const labels = () => k.exec(() => [...document.querySelectorAll('.kor-terminal-tabs__tab')].map((t) => t.textContent.trim()));
    assert.deepEqual(await labels(), ['home']);

    await k.waitFor(() => document.activeElement?.classList.contains('xterm-helper-textarea') === true, { timeout: 10000 });
    typeLine('echo "pwd=$(pwd) sum=$((6*7)) pid=$$ term=$TERM"');
    const shown = await waitScreen(k, /pwd=\S+ sum=42 pid=\d+ term=xterm-256color/, 'the shell answers');
    const [, cwd, pid] = shown.match(/pwd=(\S+) sum=42 pid=(\d+)/);
    assert.equal(cwd, realpathSync(k.home));
    assert.notEqual(psStat(pid), '');

    await k.exec(() => document.querySelector('.kor-terminal-tabs__new').click());
    await k.waitFor(() => document.querySelectorAll('.kor-terminal-tabs__tab').length === 2);
    assert.equal(await k.exec(() => document.querySelector('.kor-terminal-tabs__tab.active')?.getAttribute('data-terminal-tab') ===
      document.querySelectorAll('.kor-terminal-tabs__tab')[1].getAttribute('data-terminal-tab')), true);

    // The first session's close button ends its shell, which is reaped.
    await k.exec(() => document.querySelector('.kor-terminal-tabs__tab .kor-terminal-tabs__close').click());
    await k.waitFor(() => document.querySelectorAll('.kor-terminal-tabs__tab').length === 1);
    let stat = psStat(pid);
    for (let i = 0; i < 50 && stat !== ''; i++) {
      await new Promise((r) => setTimeout(r, 100));
      stat = psStat(pid);
    }
    assert.equal(stat, '', `the closed session's shell is still listed as ${stat}`);

    // The remaining session is live.
    await k.waitFor(() => document.activeElement?.classList.contains('xterm-helper-textarea') === true, { timeout: 10000 });
    typeLine('echo second-$((1+1))');
    await waitScreen(k, /second-2/, 'the second session answers');
    // A shell that ends by itself leaves its tab with the end shown.
    typeLine('exit');
    await waitScreen(k, /\[Terminal session ended\]/, 'the end of the session is shown');
    assert.equal((await labels()).length, 1);
  } finally {
    await k.stop();
  }
});

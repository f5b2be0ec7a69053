// The block editor of a Markdown file's tab, with real keys, pointer and an X clipboard owner in the
// real window, every result read back from the file on disk: a typed divider or link reference
// definition and Enter keep the keys that follow; text in a table cell, a title or a code block is
// saved while the caret stays there and when the tab or the window closes; a paste is inserted and
// autosaved; of two embeds of one file, the first shows the live preview. (A letter typed in a list
// item: markdown_typing.test.mjs.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickBody, clickIn, korvelWindow, openDoc, savedText } from './lib/markdown_editor.mjs';
import { until } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

/** A started app with a folder for the test's files and the page's origin on the screen. */
async function start() {
  const k = await startKorvel();
  await k.waitFor(ready, { timeout: 30000 });
  const dir = join(realpathSync(k.home), 'docs');
  mkdirSync(dir, { recursive: true });
  const origin = await pageOrigin(k, korvelWindow());
  return { k, dir, origin };
}

/** What holds the keyboard focus: an editable body, the code editor, a field (its label) or another element (its tag). */
const focusKind = (k) =>
  k.exec(() => {
    const a = document.activeElement;
    if (a?.getAttribute('contenteditable') === 'true') return a.closest('.cm-editor') ? 'code' : 'body';
    return a?.tagName === 'INPUT' ? `input:${a.getAttribute('aria-label') ?? a.className}` : (a?.tagName ?? 'none');
  });

/** The slash menu: "/name", Enter, and the keys after it, which go to the field the command made. */
async function slash(name, typed) {
  xdo('type', '--delay', '60', `/${name}`);
  await sleep(300);
  xdo('key', 'Return');
  await sleep(300);
  xdo('type', '--delay', '60', typed);
}

test('a typed divider or link reference definition and Enter: the row is written whole and the keys after Enter land in the next paragraph', { timeout: 300000 }, async () => {
  const { k, dir, origin } = await start();
  try {
    let n = 0;
    for (const [rule, delay] of [['---', '60'], ['***', '150'], ['___', '60']]) {
      const file = join(dir, `rule-${n++}.md`);
      await openDoc(k, file, '');
      await clickBody(k, origin, file, 0);
      xdo('type', '--delay', delay, 'above');
      xdo('key', 'Return');
      xdo('type', '--delay', delay, '--', rule);
      xdo('key', 'Return');
      xdo('type', '--delay', delay, 'below');
      const want = `above\n\n${rule}\n\nbelow`;
      assert.equal(await savedText(file, want), want, `${rule} at ${delay} ms a key`);
    }
    // A pause after "---": the autosave turns the row into a divider, and the caret goes on below it.
    const paused = join(dir, 'rule-paused.md');
    await openDoc(k, paused, '');
    await clickBody(k, origin, paused, 0);
    xdo('type', '--delay', '60', 'above');
    xdo('key', 'Return');
    xdo('type', '--delay', '60', '--', '---');
    assert.equal(await savedText(paused, 'above\n\n---\n\n '), 'above\n\n---\n\n ');
    assert.equal(await focusKind(k), 'body');
    xdo('type', '--delay', '60', 'below');
    assert.equal(await savedText(paused, 'above\n\n---\n\nbelow'), 'above\n\n---\n\nbelow');

    for (const [def, next] of [
      ['[ref]: /local/path', 'next'],
      ['[ref]: https://x.org/a', 'next'],
      ['[ref]: https://x.org/a_(b)', 'see [r][ref]'],
    ]) {
      const file = join(dir, `definition-${n++}.md`);
      await openDoc(k, file, '');
      await clickBody(k, origin, file, 0);
      xdo('type', '--delay', '40', def);
      xdo('key', 'Return');
      xdo('type', '--delay', '40', next);
      const want = `${def}\n\n${next}`;
      assert.equal(await savedText(file, want), want);
    }
  } finally {
    await k.stop();
  }
});

test('text in a table cell, a callout or toggle title and a code block is saved by the autosave and Ctrl+S with the caret still there, and kept when the tab or the window closes', { timeout: 300000 }, async () => {
  const { k, dir, origin } = await start();
  try {
    const table = join(dir, 'table.md');
    await openDoc(k, table, '');
    await clickBody(k, origin, table, 0);
    xdo('type', '--delay', '60', 'Intro');
    xdo('key', 'Return');
    await slash('table', 'Name');
    // The autosave pause writes the cell; the caret stays in it and typing goes on there.
    const named = 'Intro\n\n| Name |  |\n| :--- | :--- |';
    assert.equal(await savedText(table, named), named);
    assert.equal(await focusKind(k), 'input:Table header column 1');
    xdo('type', '--delay', '60', 's');
    xdo('key', 'ctrl+s');
    assert.equal(await savedText(table, named.replace('Name', 'Names'), 3000), named.replace('Name', 'Names'));
    // Tab into the second header cell: text typed there is saved too.
    xdo('key', 'Tab');
    xdo('type', '--delay', '60', 'Age');
    const both = 'Intro\n\n| Names | Age |\n| :--- | :--- |';
    assert.equal(await savedText(table, both), both);

    for (const [kind, typed, want] of [
      ['callout', 'Heads up', '> [!note] Heads up'],
      ['toggle', 'More', '+++ More\n+++'],
    ]) {
      const file = join(dir, `${kind}.md`);
      await openDoc(k, file, '');
      await clickBody(k, origin, file, 0);
      await slash(kind, typed);
      assert.equal(await savedText(file, want), want, `the ${kind} title`);
      assert.match(await focusKind(k), /^input:/);
      // Tab leaves the title as it is: the keys after it never land at the title's start.
      xdo('key', 'Tab');
      xdo('type', '--delay', '60', 'Second');
      await sleep(1500);
      const after = readFileSync(file, 'utf8');
      assert.ok(after.startsWith(want.split('\n')[0]) && !after.includes(`Second${typed}`) && !after.includes(`${typed}Second`), `after Tab: ${JSON.stringify(after)}`);
    }

    const code = join(dir, 'code.md');
    await openDoc(k, code, 'Intro\n\n```\ncode line\n```\n');
    await clickIn(k, origin, code, null, { selector: '.cm-content' });
    xdo('key', 'End');
    xdo('type', '--delay', '60', 'Z');
    assert.equal(await savedText(code, 'Intro\n\n```\ncode lineZ\n```\n'), 'Intro\n\n```\ncode lineZ\n```\n');
    assert.equal(await focusKind(k), 'code');
    xdo('type', '--delay', '60', 'Y');
    xdo('key', 'ctrl+s');
    assert.equal(await savedText(code, 'Intro\n\n```\ncode lineZY\n```\n', 3000), 'Intro\n\n```\ncode lineZY\n```\n');

    // The tab closed (by the tab command) right after typing in a title, the title still focused: the
    // text is in the file. The close waits until the typed keys have reached the title: sent past the
    // X queue, it would overtake keys not yet delivered.
    const tab = join(dir, 'closed-tab.md');
    await openDoc(k, tab, '> [!note] Old\n\nbody\n');
    await clickIn(k, origin, tab, null, { selector: 'input.kor-vx-etitle', x: 200 });
    xdo('key', 'End');
    xdo('type', '--delay', '30', ' kept');
    await k.waitFor(() => document.activeElement?.matches('input.kor-vx-etitle') && document.activeElement.value === 'Old kept', { timeout: 5000 });
    await k.exec(() => {
      const core = window.__KORVEL_PLUGIN_HOST__.core();
      if (!document.activeElement?.matches('input.kor-vx-etitle')) throw new Error('the title lost the focus');
      core.closeTab(core.activeTab.id);
    });
    await k.waitFor((p) => document.querySelector(`[data-page-tab-path="${p}"]`) === null, { timeout: 10000, args: [tab] });
    assert.equal(await savedText(tab, '> [!note] Old kept\n\nbody\n'), '> [!note] Old kept\n\nbody\n');

    // The window closed (Ctrl+Shift+W) at once after typing in a table cell: the text is in the file.
    const last = join(dir, 'closed-window.md');
    await openDoc(k, last, 'Intro\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n');
    await clickIn(k, origin, last, null, { selector: 'input[aria-label="Table cell row 1 column 2"]', x: 200 });
    xdo('key', 'End');
    xdo('type', '--delay', '30', '3');
    // The menu's accelerator is taken by the window at once, while the typed key may still be on its
    // way to the page: the close waits until the cell holds it.
    await k.waitFor(() => document.activeElement?.matches('input[aria-label="Table cell row 1 column 2"]') && document.activeElement.value === '23', { timeout: 5000 });
    xdo('key', 'ctrl+shift+w');
    let ended = false;
    for (let i = 0; i < 150 && !ended; i++) {
      try {
        await k.windowLabels();
        await sleep(100);
      } catch {
        ended = true;
      }
    }
    assert.ok(ended, 'the window closed and the application ended');
    assert.equal(readFileSync(last, 'utf8'), 'Intro\n\n| a | b |\n| --- | --- |\n| 1 | 23 |\n');
  } finally {
    await k.stop().catch(() => {});
  }
});

test('text pasted from an X clipboard owner that offers only UTF8_STRING is inserted and autosaved', { timeout: 180000 }, async () => {
  const { k, dir, origin } = await start();
  const owners = [];
  const targets = () => execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8', env: process.env, stdio: ['ignore', 'pipe', 'ignore'] });
  /** xclip owns the clipboard with `text` as its only text target, until it is stopped. */
  const own = async (text) => {
    owners.forEach((o) => o.kill());
    const o = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'UTF8_STRING'], { stdio: ['pipe', 'ignore', 'ignore'], env: process.env });
    o.stdin.end(text);
    owners.push(o);
    await until('the clipboard owner', () => {
      try {
        return targets().includes('UTF8_STRING');
      } catch {
        return false;
      }
    }, 5000);
  };
  try {
    const file = join(dir, 'pasted.md');
    await openDoc(k, file, '');
    await own('hello single line');
    assert.doesNotMatch(targets(), /text\/plain/);
    await clickBody(k, origin, file, 0);
    xdo('key', 'ctrl+v');
    // No Ctrl+S: the paste is saved as typing is.
    assert.equal(await savedText(file, 'hello single line', 6000), 'hello single line');

    const second = join(dir, 'second.md');
    await openDoc(k, second, 'Start here\n');
    await own(' and two words');
    await clickBody(k, origin, second, 'Start');
    xdo('key', 'End');
    xdo('key', 'ctrl+v');
    assert.equal(await savedText(second, 'Start here and two words\n', 6000), 'Start here and two words\n');
  } finally {
    owners.forEach((o) => o.kill());
    await k.stop();
  }
});

test('of two embeds of one file the first shows the live preview', { timeout: 180000 }, async () => {
  const { k, dir } = await start();
  try {
    writeFileSync(join(dir, 'a.md'), 'Embedded body\n');
    const embeds = join(dir, 'embeds.md');
    await openDoc(k, embeds, 'Twice:\n\n![[./a.md]]\n\n![[./a.md]]\n');
    // In the page: the state and text of each embed of the file.
    const shown = (p) =>
      [...document.querySelectorAll(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column [data-file-embed="live"]`)].map((e) => ({
        state: e.getAttribute('data-state'),
        text: e.textContent.replace(/\s+/g, ' '),
      }));
    const settled = (p) => {
      const s = [...document.querySelectorAll(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column [data-file-embed="live"]`)].map((e) => e.textContent);
      return s.length === 2 && s[0].includes('Embedded body') && s[1].includes('File already shown');
    };
    await k.waitFor(settled, { timeout: 20000, args: [embeds] }).catch(async () => assert.fail(`the two embeds show ${JSON.stringify(await k.exec(shown, embeds))}`));
    assert.equal((await k.exec(shown, embeds))[0].state, 'live');
  } finally {
    await k.stop();
  }
});

// Markdown typed key by key into the block editor, in the real window with real keys (xdotool), and
// read back from the file on disk: what was typed is what the file holds, whatever the typing speed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickBody, korvelWindow, openDoc, savedText } from './lib/markdown_editor.mjs';
import { until } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

// Each construct of the inline grammar, typed after and before ordinary words.
const LINE = [
  'x **bold** y',
  'a *it* b',
  'a `code` b',
  'a ~~s~~ b',
  'a ==hi== b',
  'a [l](https://x.org) b',
  'a __u__ b',
  'a _e_ b',
  'a ***both*** b',
  'a ![c](img/chart(1).png) b',
  'a <https://x.org/?q=1> b',
  'a [[Page]] b.',
].join(' ');

test('inline Markdown typed key by key lands in the file byte for byte, at a frame between keys and at full speed', { timeout: 240000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(realpathSync(k.home), 'docs');
    mkdirSync(dir, { recursive: true });
    const origin = await pageOrigin(k, korvelWindow());
    // 40 ms a key leaves at least one frame (and a draft merge) between two keys; 0 ms types as fast as
    // X delivers, several keys to a frame.
    for (const delay of ['40', '0']) {
      const file = join(dir, `typed-${delay}.md`);
      await openDoc(k, file, '');
      await clickBody(k, origin, file, 0);
      xdo('type', '--delay', delay, LINE);
      assert.equal(await savedText(file, LINE), LINE, `typed at ${delay} ms a key`);
      // The file tab's metadata strip shows the size of what was saved, not that of the empty file.
      const bytes = Buffer.byteLength(LINE);
      await k
        .waitFor((p, n) => (document.querySelector(`[data-page-tab-path="${p}"] [data-metadata-panel]`)?.textContent ?? '').replace(/\s+/g, ' ').includes(`${n} B`), { timeout: 10000, args: [file, bytes] })
        .catch(async () => {
          throw new Error(`the metadata strip shows: ${await k.exec((p) => document.querySelector(`[data-page-tab-path="${p}"] [data-metadata-panel]`)?.textContent, file)}`);
        });
    }
    // A pause after every construct: the autosave commits the draft between constructs, and the next
    // words still land outside the formatting that was just closed.
    const file = join(dir, 'typed-pauses.md');
    await openDoc(k, file, '');
    await clickBody(k, origin, file, 0);
    let typed = '';
    for (const part of ['x **bold**', ' y `code`', ' b [l](https://x.org)', ' c __u__', ' d.']) {
      xdo('type', '--delay', '30', part);
      typed += part;
      assert.equal(await savedText(file, typed), typed);
    }
  } finally {
    await k.stop();
  }
});

test('with real keys: one letter in a heading or a list item leaves every other line as written; "> text" Enter and the slash menu keep the keys', { timeout: 240000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(realpathSync(k.home), 'docs');
    mkdirSync(dir, { recursive: true });
    const origin = await pageOrigin(k, korvelWindow());

    // A letter typed at the end of the heading or of a list item changes that line and nothing else:
    // every list keeps its numbers, markers, task boxes and blank lines, and the lists stay apart.
    const doc = '# Head\n\nSteps:\n\n10. ten\n\n7. starts at seven\n8. eight\n\n- [X] done upper\n- [ ] open\n\n* star one\n* star two\n\n3) paren three\n4) paren four\n';
    for (const [n, [line, letter]] of [
      ['Head', 's'],
      ['starts at seven', 'Q'],
    ].entries()) {
      const lists = join(dir, `lists-${n}.md`);
      await openDoc(k, lists, doc);
      await clickBody(k, origin, lists, line);
      xdo('key', 'End');
      xdo('type', '--delay', '60', letter);
      const want = doc.replace(line, line + letter);
      assert.equal(await savedText(lists, want), want);
    }

    // "> text" then Enter: the next keys land in the quote's new line.
    const quote = join(dir, 'quote.md');
    await openDoc(k, quote, '');
    await clickBody(k, origin, quote, 0);
    xdo('type', '--delay', '40', '> quoted');
    xdo('key', 'Return');
    xdo('type', '--delay', '40', 'next');
    assert.equal(await savedText(quote, '> quoted\n>\n> next'), '> quoted\n>\n> next');

    // The slash menu: a table takes the keys in its first header cell, a callout and a toggle in
    // their title, and after a divider the keys go into the paragraph below it.
    for (const [name, typed, expected] of [
      ['table', 'Name', /^\| Name \|/],
      ['callout', 'Heads up', /^> \[!note\] Heads up/],
      ['toggle', 'More', /More/],
      ['divider', 'below', /^---\n\nbelow/],
    ]) {
      const file = join(dir, `slash-${name}.md`);
      await openDoc(k, file, '');
      await clickBody(k, origin, file, 0);
      xdo('type', '--delay', '60', `/${name}`);
      await sleep(300);
      xdo('key', 'Return');
      await sleep(300);
      xdo('type', '--delay', '60', typed);
      await sleep(200);
      // Tab moves on (a field commits when it loses the focus); the autosave writes it.
      xdo('key', 'Tab');
      let seen = '';
      await until(`the ${name} with "${typed}"`, () => expected.test((seen = readFileSync(file, 'utf8'))), 15000).catch(() => {});
      assert.match(seen, expected, `after /${name}`);
    }
  } finally {
    await k.stop();
  }
});

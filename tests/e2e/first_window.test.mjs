// What the first window holds, in the real window.
// The code: once its first rows are painted, a window loads the code of the views and of the tiles'
// thumbnails (a switch of view shows them at once) but not that of the file previews and modules it
// has not shown: the Markdown editor, help, the page tab. The first Markdown file a user clicks is
// previewed in the File panel as ever, its editor's code loaded then. Each loaded piece of code brings
// its style sheet, which names the component: that is what the test reads.
// The frame: the shell paints into the page's own layer (no window-sized layer of its own), so it must
// never scroll as a page would; and the active group's frame, drawn as four thin edges, shows on the
// screen along the listing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { clickAt, openFolder, screenOrigin } from './lib/window.mjs';
import { focusKorvelWindow, hexColour, screenPixels, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

/** The components whose style sheets the page has linked, by name (GridView.Bnwpgt6C.css → GridView). */
const styled = (k) => k.exec(() => [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.href.split('/').pop().split('.')[0]));

test('a window that showed a listing holds its views and thumbnails but no preview editor; a clicked note is previewed with it', async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-code-'));
  const docs = join(root, 'home', 'Documents');
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, 'notes.md'), '# Notes\n\nA line of notes.\n');
  writeFileSync(join(docs, 'plan.txt'), 'plan\n');
  const k = await startKorvel({ root });
  try {
    await openFolder(k, docs);
    // What loads after the first rows: every view and every tile's thumbnail.
    await until('the views and thumbnails loaded after the first rows', async () => {
      const names = await styled(k);
      return ['GridView', 'CalendarView', 'BoardsView', 'MarkdownThumbnail', 'ImageThumbnail'].every((n) => names.includes(n)) ? names : null;
    }, 30000);
    // Left for when they are shown (the idle hosts and the lazy loads after the rows have had their time).
    await new Promise((r) => setTimeout(r, 2000));
    const idle = await styled(k);
    for (const name of ['VendrixEditor', 'HelpModule', 'PageTabModule'])
      assert.ok(!idle.includes(name), `${name} is not loaded before it is shown: ${idle.join(' ')}`);

    await clickAt(k, await screenOrigin(k), '[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/notes.md"]');
    await until('the note previewed in the File panel', () =>
      k.exec((p) => [...document.querySelectorAll('[data-markdown-preview]')].some((e) => e.getAttribute('data-markdown-path') === p && e.textContent.includes('A line of notes.')), join(docs, 'notes.md')),
    );
    assert.ok((await styled(k)).includes('VendrixEditor'), 'the editor code came with the preview');
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('End in a long listing scrolls the list and never the page; the active group keeps its frame on the screen', async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-frame-'));
  const docs = join(root, 'home', 'Documents');
  mkdirSync(docs, { recursive: true });
  for (let i = 0; i < 300; i++) writeFileSync(join(docs, `f-${String(i).padStart(3, '0')}.txt`), `${i}\n`);
  const k = await startKorvel({ root });
  try {
    await openFolder(k, docs);
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/f-000.txt"]');
    focusKorvelWindow();
    xdo('key', 'End');
    await until('the last file shown and selected', () =>
      k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/f-299.txt"]')?.getAttribute('aria-selected') === 'true'),
    );
    const placed = await k.exec(() => {
      const shell = document.querySelector('[data-shell-state="ready"]').getBoundingClientRect();
      return { page: [document.scrollingElement.scrollLeft, document.scrollingElement.scrollTop], shell: [shell.left, shell.top, shell.width, shell.height], window: [innerWidth, innerHeight] };
    });
    assert.deepEqual(placed.page, [0, 0], JSON.stringify(placed));
    assert.deepEqual(placed.shell, [0, 0, ...placed.window], JSON.stringify(placed));

    // The frame: across the middle of its left, right and bottom edges (over the listing's scroller), a
    // strip of 9 pixels each holds the accent's blue, which the listing's greys and its selected row's
    // pale blue around it do not (the page's place on the screen is known to a pixel or two).
    const g = await k.exec(() => {
      const r = document.querySelector('.kor-center-group--active').getBoundingClientRect();
      return { left: Math.round(r.left), right: Math.round(r.right) - 1, bottom: Math.round(r.bottom) - 1, midX: Math.round(r.left + r.width / 2), midY: Math.round(r.top + r.height / 2) };
    });
    const strip = (x, y, dx, dy) => Array.from({ length: 9 }, (_, i) => ({ x: origin.x + x + (i - 4) * dx, y: origin.y + y + (i - 4) * dy }));
    const strips = [strip(g.left, g.midY, 1, 0), strip(g.right, g.midY, 1, 0), strip(g.midX, g.bottom, 0, 1)];
    const seen = screenPixels(strips.flat());
    const blue = ([r, , b]) => b - r >= 60;
    for (const [n, edge] of ['left', 'right', 'bottom'].entries()) {
      const colours = seen.slice(n * 9, n * 9 + 9);
      assert.ok(colours.some(blue), `the frame shows on the ${edge} edge: ${colours.map(hexColour).join(' ')}`);
    }
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

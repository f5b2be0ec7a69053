// The Boards view in the real window: cards of a Workspace Folder in one column per option of its
// Status (by default) or a chosen Select property, dragged with the real pointer (xdotool: press,
// several moves, release, on screen points taken from the elements' rectangles and the window's
// position). The stored cells are read back from the workspace's metadata.db with the sqlite3 tool.
// Grouped by Rating, a drop into another cell writes both properties in one commit:
// one atomic command, which the store applies in one transaction.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { dragPointer, openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'boards', name);

await usePrivateX();

/** The workspace's metadata.db (a local workspace keeps its bundle under the home tree). */
function metadataDb(k) {
  const found = execFileSync('find', [join(k.home, '.korvel'), '-name', 'metadata.db'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  assert.equal(found.length, 1, `one metadata.db under the home tree: ${found.join(', ')}`);
  return found[0];
}

const sql = (db, query) => execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', db, query], { encoding: 'utf8' }).trim();
const quote = (s) => `'${String(s).replace(/'/g, "''")}'`;

/** The option labels a file holds for a property, as stored (option rows, or an option id kept as text). */
function storedOptions(db, file, propertyId) {
  const rows = sql(
    db,
    `SELECT o.label FROM member_option_values v JOIN members m ON m.member_id = v.member_id JOIN property_options o ON o.option_id = v.option_id
      WHERE m.basename = ${quote(file)} AND v.property_id = ${quote(propertyId)}
     UNION ALL
     SELECT o.label FROM member_scalar_values s JOIN members m ON m.member_id = s.member_id JOIN property_options o ON o.option_id = s.text_value
      WHERE m.basename = ${quote(file)} AND s.property_id = ${quote(propertyId)}
     ORDER BY 1`,
  );
  return rows ? rows.split('\n') : [];
}

const storedRating = (db, file) =>
  sql(db, `SELECT coalesce(s.integer_value, s.real_value) FROM member_scalar_values s JOIN members m ON m.member_id = s.member_id WHERE m.basename = ${quote(file)} AND s.global_slot = 'rating'`);

/** From here on, the cell writes the pane's workspace manager sends are recorded in the page. */
const recordWrites = (k) =>
  k.exec(() => {
    const host = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.host;
    if (!host.__e2eInvoke) {
      host.__e2eInvoke = host.invoke.bind(host);
      host.invoke = (name, args) => {
        if (/^(set|clear)_file_property_value/.test(name)) window.__e2eBoardWrites.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
        return host.__e2eInvoke(name, args);
      };
    }
    window.__e2eBoardWrites = [];
  });
const sentWrites = (k) => k.exec(() => window.__e2eBoardWrites);

async function until(what, fn, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last.ok) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

/** The centre of the first element matching `selector`, in page coordinates. */
const centreOf = (k, selector) =>
  k.waitFor(
    (selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + Math.min(r.height / 2, 40)) } : null;
    },
    { args: [selector], timeout: 10000 },
  );

/** A real pointer drag from one element to another: press, twelve moves, release. */
async function drag(k, origin, fromSelector, toSelector) {
  await dragPointer(origin, await centreOf(k, fromSelector), await centreOf(k, toSelector));
}

/** Which column (and row) each card sits in on screen. */
const placement = (k) =>
  k.exec(() =>
    [...document.querySelectorAll('[data-testid="boards-view"] [data-testid="board-card"]')].map((c) => {
      const cell = c.closest('[data-column-key]');
      return [c.getAttribute('data-card-path').split('/').pop(), cell?.getAttribute('data-row-id') ?? null, cell?.getAttribute('data-column-key')];
    }),
  );

const card = (file) => `[data-testid="boards-view"] [data-testid="board-card"][data-card-path$="/${file}"]`;

async function setUp(k) {
  const folder = join(realpathSync(k.home), 'Board');
  mkdirSync(join(folder, 'sub'), { recursive: true });
  for (const f of ['alpha.md', 'beta.md', 'gamma.md']) writeFileSync(join(folder, f), `# ${f}\n`);
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.invoke('init_workspace_cmd', { path: folder, name: 'Board' });
  const create = (displayName, propertyType) => k.invoke('create_property_cmd', { workspacePath: folder, name: displayName.toLowerCase(), displayName, propertyType });
  const priority = (await create('Priority', 'select')).id;
  const status = (await create('Status', 'status')).id;
  await create('Rating', 'rating');
  const high = (await k.invoke('add_property_option_cmd', { workspacePath: folder, propertyId: priority, value: 'High' })).id;
  const low = (await k.invoke('add_property_option_cmd', { workspacePath: folder, propertyId: priority, value: 'Low' })).id;
  for (const [f, option] of [['alpha.md', high], ['beta.md', high], ['gamma.md', low]]) {
    await k.invoke('set_file_property_value_cmd', { workspacePath: folder, filePath: join(folder, f), filename: f, propertyId: priority, value: { valueText: option } });
  }
  await openFolder(k, folder);
  await k.exec(() => void (window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'boards'));
  await k.waitFor(() => document.querySelector('[data-testid="boards-view"]') !== null, { timeout: 15000 });
  return { folder, priority, status, high, low };
}

test('a card dragged to another column rewrites its Select cell; the no-value column clears it', async () => {
  const k = await startKorvel();
  try {
    const { priority, status, high, low } = await setUp(k);
    // With a Select and a Status property, the board shows the Status columns by default; folders never show.
    const statusColumns = await k.waitFor(() => {
      const keys = [...document.querySelectorAll('[data-testid="board-column"]')].map((c) => c.getAttribute('data-column-key'));
      return keys.length > 0 ? keys : null;
    });
    const statusProperty = (await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.properties.map((p) => ({ id: p.id, options: (p.config?.options ?? []).map((o) => o.id) })))).find((p) => p.id === status);
    assert.deepEqual(statusColumns, [...statusProperty.options, '__novalue__']);
    assert.equal(await k.exec(() => document.querySelector('[data-testid="board-card"][data-card-path$="/sub"]')), null);

    // Priority is chosen in Configure view's "Board columns".
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-explorer-configuration-trigger="view"]');
    await clickAt(k, origin, '[data-testid="explorer-configuration-panel"] [data-item-id="board-columns"] [aria-haspopup="listbox"]');
    await clickAt(k, origin, `[role="listbox"] [role="option"][data-value="board-columns-${priority}"]`);
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-explorer-configuration-trigger="view"]');
    await k.waitFor(() => !document.querySelector('[data-testid="explorer-configuration-panel"]'), { timeout: 5000 });
    assert.equal(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.boardsColumnProperty), priority);
    await until('the Priority columns', async () => {
      const p = await placement(k);
      const sorted = [...p].sort();
      return { ok: JSON.stringify(sorted) === JSON.stringify([['alpha.md', null, high], ['beta.md', null, high], ['gamma.md', null, low]]), p };
    });
    const titles = await k.exec(() => [...document.querySelectorAll('[data-testid="board-column-header"]')].map((h) => h.textContent.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(titles, ['High 2', 'Low 1', 'No Priority 0']);
    await screenshot(k, 'columns');

    const db = metadataDb(k);
    assert.deepEqual(storedOptions(db, 'alpha.md', priority), ['High']);
    await drag(k, origin, card('alpha.md'), `[data-testid="board-column"][data-column-key="${low}"] [data-testid="board-column-cards"]`);
    await until('alpha.md stored as Low', async () => ({ ok: storedOptions(db, 'alpha.md', priority).join() === 'Low', stored: storedOptions(db, 'alpha.md', priority) }));
    await until('alpha.md drawn in Low', async () => {
      const p = await placement(k);
      return { ok: p.some(([f, , c]) => f === 'alpha.md' && c === low), p };
    });
    assert.deepEqual(storedOptions(db, 'beta.md', priority), ['High']);
    await screenshot(k, 'moved');

    // Dropped into "No Priority": the cell is cleared.
    await drag(k, origin, card('beta.md'), '[data-testid="board-column"][data-column-key="__novalue__"] [data-testid="board-column-cards"]');
    await until('beta.md cleared', async () => ({ ok: storedOptions(db, 'beta.md', priority).length === 0, stored: storedOptions(db, 'beta.md', priority) }));
    await until('beta.md drawn in No Priority', async () => {
      const p = await placement(k);
      return { ok: p.some(([f, , c]) => f === 'beta.md' && c === '__novalue__'), p };
    });

    // A drop inside the column it came from writes nothing.
    await recordWrites(k);
    await drag(k, origin, card('gamma.md'), `[data-testid="board-column"][data-column-key="${low}"] [data-testid="board-column-header"]`);
    await sleep(500);
    assert.deepEqual(await sentWrites(k), []);
    assert.deepEqual(storedOptions(db, 'gamma.md', priority), ['Low']);
  } finally {
    await k.stop();
  }
});

test('grouped by Rating, a card dropped into another cell writes its column and its row in one commit', async () => {
  const k = await startKorvel();
  try {
    const { priority, low } = await setUp(k);
    await k.exec((id) => {
      const view = window.__KORVEL_PLUGIN_HOST__.core().activePane.view;
      view.boardsColumnProperty = id;
      view.group.groupBy = 'rating';
      view.group.direction = 'desc';
    }, priority);
    // Descending: one to five stars, then "No Rating".
    const rows = await k.waitFor(() => {
      const ids = [...document.querySelectorAll('[data-testid="board-row"]')].map((r) => r.getAttribute('data-row-id'));
      return ids.length === 6 ? ids : null;
    });
    assert.deepEqual(rows, ['rating_1', 'rating_2', 'rating_3', 'rating_4', 'rating_5', '__none__']);
    await until('alpha.md in the no-rating High cell', async () => {
      const p = await placement(k);
      return { ok: p.some(([f, r]) => f === 'alpha.md' && r === '__none__'), p };
    });
    await screenshot(k, 'grouped');

    const db = metadataDb(k);
    await recordWrites(k);
    const origin = await screenOrigin(k);
    await drag(k, origin, card('alpha.md'), `[data-testid="board-cell"][data-row-id="rating_3"][data-column-key="${low}"]`);
    await until('both cells of alpha.md stored', async () => {
      const stored = { priority: storedOptions(db, 'alpha.md', priority), rating: storedRating(db, 'alpha.md') };
      return { ok: stored.priority.join() === 'Low' && Number(stored.rating) === 3, stored };
    });
    // One write: the board sent one atomic command naming both cells (the store applies it in one
    // transaction), and no write of a single cell.
    assert.deepEqual(
      (await sentWrites(k)).map((c) => [c.name, (c.args.mutations ?? []).map((m) => m.propertyId)]),
      [['set_file_property_values_atomic_cmd', [priority, 'rating']]],
    );
    await until('alpha.md drawn in the three-star Low cell', async () => {
      const p = await placement(k);
      return { ok: p.some(([f, r, c]) => f === 'alpha.md' && r === 'rating_3' && c === low), p };
    });
    await screenshot(k, 'grouped-moved');
  } finally {
    await k.stop();
  }
});

/** A real click (through X) at the centre of the first element matching `selector`. */
async function clickAt(k, origin, selector) {
  const c = await centreOf(k, selector);
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
}

test('without a column property the board offers to create a Status; "New page" in a column places the page there and where the filter pins it', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Pages');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'first.md'), '# first\n');
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: folder, name: 'Pages' });
    const done = (await k.invoke('create_property_cmd', { workspacePath: folder, name: 'reviewed', displayName: 'Reviewed', propertyType: 'boolean' })).id;
    await openFolder(k, folder);
    await k.exec(() => void (window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'boards'));
    const origin = await screenOrigin(k);

    // The empty state's "Board columns" opens the selector; Status is preselected and created.
    await k.waitFor(() => document.querySelector('[data-testid="boards-empty"]')?.textContent.includes('No board column property found') ?? false, { timeout: 15000 });
    await clickAt(k, origin, '[data-testid="boards-empty"] button');
    await k.waitFor(() => document.querySelector('[data-testid="board-column-selector"]')?.textContent.includes('The Boards view requires a Status, Select, Multi-Select, or Tags property') ?? false, { timeout: 5000 });
    await screenshot(k, 'selector');
    await k.exec(() => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Create Property')?.setAttribute('data-e2e-create', ''));
    await clickAt(k, origin, '[data-e2e-create]');
    const titles = await k.waitFor(() => {
      const t = [...document.querySelectorAll('[data-testid="board-column-header"]')].map((h) => h.textContent.replace(/\s+/g, ' ').trim());
      return t.length === 4 ? t : null;
    }, { timeout: 15000 });
    assert.deepEqual(titles, ['Not Started 0', 'In Progress 0', 'Done 0', 'No Status 1']);
    const status = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.properties.find((p) => p.type === 'status'));
    const inProgress = status.config.options.find((o) => o.value === 'In Progress').id;

    // The filter pins Reviewed = checked; "New page" in In Progress creates a page with both.
    await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.filter.addCondition(id, 'is', true), done);
    // The user clicks once the board shows the filter applied (first.md, not reviewed, has left it).
    await k.waitFor(() => [...document.querySelectorAll('[data-testid="board-column-header"]')].map((h) => h.textContent.replace(/\s+/g, ' ').trim()).join() === 'Not Started 0,In Progress 0,Done 0,No Status 0', { timeout: 10000 });
    await clickAt(k, origin, `[data-testid="board-column-header"][data-column-key="${inProgress}"] button[aria-label="New page in In Progress"]`);
    await k.waitFor(() => document.activeElement?.matches('[data-testid="new-item-name"]') === true, { timeout: 5000 });
    xdo('type', '--delay', '30', 'Plan');
    xdo('key', 'Return');
    const db = await until('metadata.db', async () => {
      try {
        return { ok: true, db: metadataDb(k) };
      } catch (e) {
        return { ok: false, e: String(e) };
      }
    });
    await until('Plan.md placed', async () => {
      const stored = {
        status: storedOptions(db.db, 'Plan.md', status.id),
        reviewed: sql(db.db, `SELECT s.boolean_value FROM member_scalar_values s JOIN members m ON m.member_id = s.member_id WHERE m.basename = 'Plan.md' AND s.property_id = ${quote(done)}`),
      };
      return { ok: stored.status.join() === 'In Progress' && stored.reviewed === '1', stored };
    });
    await until('Plan.md drawn in In Progress', async () => {
      const p = await placement(k);
      return { ok: p.some(([f, , c]) => f === 'Plan.md' && c === inProgress), p };
    });
    await screenshot(k, 'new-page');
  } finally {
    await k.stop();
  }
});

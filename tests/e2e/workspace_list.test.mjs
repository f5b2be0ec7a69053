// The Workspaces side panel and "Refresh Workspaces" on the real app, driven through the X server:
// the known Workspace Folders listed as a tree (an inner one as an expandable child workspace, folder
// rows that open their folder, the expanded rows kept across a restart), and the discovery under home
// started from the Navigator's header button and from the command bar, with its progress dialog, the
// Workspace Folders it finds, and Cancel stopping it without an alert.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shot = (k, name) => saveScreenshot(k, 'workspace-list', name);
const PROGRESS = 'korvel-colored:workspace-discovery-progress';
// Enough folders that the walk is still running when Cancel is pressed.
const FOLDERS = 15000;

await usePrivateX();

/** A real click (through X) at the centre of the first visible element matching `selector`. */
async function clickAt(k, origin, selector, { button = '1' } = {}) {
  const c = await k.waitFor(
    (selector) => {
      const el = [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    { args: [selector], timeout: 15000 },
  );
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', button);
}

const groupSel = (path) => `[data-testid="workspace-list-group"][data-path="${path}"]`;
const rowSel = (path) => `[data-testid="workspace-list-row"][data-path="${path}"]`;

/** What the panel shows: each group and row with its depth of indentation, in order. */
const panelRows = (k) =>
  k.exec(() =>
    [...document.querySelectorAll('[data-testid="workspace-list"] [data-testid="workspace-list-group"], [data-testid="workspace-list"] [data-testid="workspace-list-row"], [data-testid="workspace-list"] .kor-wslist__stub')].map((el) =>
      el.classList.contains('kor-wslist__stub') ? '…' : `${el.dataset.kind}:${el.textContent.trim()}`,
    ),
  );

async function showWorkspacesPanel(k, origin) {
  await clickAt(k, origin, '.kor-module-tabbar__tab[aria-label="Workspaces"]');
  await k.waitFor(() => document.querySelector('[data-testid="workspace-list"]')?.dataset.ready === 'true', { timeout: 15000 });
}

/** Makes Workspace Folders through the app's own command and lets the window's list take them in. */
async function makeWorkspaces(k, folders) {
  for (const folder of folders) await k.invoke('init_workspace_cmd', { path: folder, name: null });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries().then(() => null));
}

test('the known Workspace Folders as a tree: child workspaces expand in place, folders open, expanded rows survive a restart', async () => {
  let k = await startKorvel();
  const home = realpathSync(k.home);
  const projects = join(home, 'Projects');
  const inner = join(projects, 'inner');
  const archive = join(home, 'Archive');
  for (const d of [join(projects, 'docs'), inner, archive]) mkdirSync(d, { recursive: true });
  writeFileSync(join(projects, 'a.md'), '# a\n');
  writeFileSync(join(projects, 'B.txt'), 'b\n');
  writeFileSync(join(inner, 'x.md'), '# x\n');
  writeFileSync(join(archive, 'old.txt'), 'old\n');
  try {
    await openFolder(k, home);
    await makeWorkspaces(k, [projects, inner, archive]);
    const origin = await screenOrigin(k);
    await showWorkspacesPanel(k, origin);

    // The outer workspaces only; the inner one lies inside Projects.
    await k.waitFor(() => document.querySelectorAll('[data-testid="workspace-list-group"]').length === 2, { timeout: 15000 });
    // In the known list's order (the registry's), each group followed by what it shows.
    const order = (await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.knownCollections.map((e) => e.name))).filter((n) => n !== 'inner');
    assert.deepEqual([...order].sort(), ['Archive', 'Projects']);
    const expected = (projectsRows) => order.flatMap((n) => (n === 'Projects' ? ['workspaceRoot:Projects', ...projectsRows] : [`workspaceRoot:${n}`]));
    assert.deepEqual(await panelRows(k), expected([]));
    assert.equal(await k.exec((s) => document.querySelector(s + ' .kor-wslist__toggle').getAttribute('aria-label'), groupSel(projects)), 'Projects, Workspace, collapsed');

    // Expanding: child workspace first, then folders, then files by name.
    await clickAt(k, origin, `${groupSel(projects)} .kor-wslist__toggle`);
    await k.waitFor((s) => document.querySelector(s) !== null, { args: [rowSel(join(projects, 'B.txt'))] });
    assert.deepEqual(await panelRows(k), expected(['childWorkspace:inner', 'folder:docs', 'file:a.md', 'file:B.txt']));
    await clickAt(k, origin, `${groupSel(inner)} .kor-wslist__toggle`);
    await k.waitFor((s) => document.querySelector(s) !== null, { args: [rowSel(join(inner, 'x.md'))] });
    assert.deepEqual(await panelRows(k), expected(['childWorkspace:inner', 'file:x.md', 'folder:docs', 'file:a.md', 'file:B.txt']));
    await shot(k, 'tree');

    // A folder row opens its folder in the explorer and becomes the active row.
    await clickAt(k, origin, `${rowSel(join(projects, 'docs'))} .kor-wslist__open`);
    await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [join(projects, 'docs')], timeout: 15000 });
    await k.waitFor((s) => document.querySelector(s)?.classList.contains('kor-wslist__row--active'), { args: [rowSel(join(projects, 'docs'))] });

    // A new file in an expanded group appears after the file event.
    writeFileSync(join(projects, 'c.txt'), 'c\n');
    await k.exec((path) => window.__KORVEL_PLUGIN_HOST__.core().events.emit('core.file.created', { path }), join(projects, 'c.txt'));
    await k.waitFor((s) => document.querySelector(s) !== null, { args: [rowSel(join(projects, 'c.txt'))], timeout: 15000 });

    // The expanded rows are stored; after a restart both groups open again with their contents.
    await sleep(300);
    const root = k.root;
    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await openFolder(k, home);
    const origin2 = await screenOrigin(k);
    await showWorkspacesPanel(k, origin2);
    await k.waitFor((s) => document.querySelector(s) !== null, { args: [rowSel(join(inner, 'x.md'))], timeout: 15000 });
    assert.deepEqual(await panelRows(k), expected(['childWorkspace:inner', 'file:x.md', 'folder:docs', 'file:a.md', 'file:B.txt', 'file:c.txt']));

    // A Workspace Folder selected in the explorer shows its own preview.
    await clickAt(k, origin2, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path="${projects}"]`);
    await k.waitFor(() => document.querySelector('[data-testid="workspace-folder-preview"]')?.textContent.includes('Saved views'), { timeout: 15000 });
    assert.match(await k.exec(() => document.querySelector('[data-testid="workspace-folder-preview"]').textContent), /Projects\s*Workspace Folder/);

    // The group's menu: the known-workspace actions first; the identity editor in it renames the workspace.
    await clickAt(k, origin2, `${groupSel(archive)} .kor-wslist__toggle`, { button: '3' });
    await k.waitFor(() => !!document.querySelector('[role="menu"] [data-id="edit-workspace"]'), { timeout: 5000 });
    const ids = await k.exec(() => [...document.querySelector('[role="menu"]').querySelectorAll('[role="menuitem"]')].map((e) => e.getAttribute('data-id')));
    assert.deepEqual(ids.slice(0, 4), ['open', 'edit-workspace', 'convert-storage', 'remove']);
    await shot(k, 'menu');
    await clickAt(k, origin2, '[role="menu"] [data-id="edit-workspace"]');
    await clickAt(k, origin2, 'input[aria-label="Workspace Folder name"]');
    await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Workspace Folder name', { timeout: 5000 });
    assert.equal(await k.exec(() => document.activeElement.placeholder), 'Archive');
    xdo('type', '--delay', '30', 'Old Papers');
    xdo('key', 'Return');
    await k.waitFor((s) => document.querySelector(s)?.textContent.trim() === 'Old Papers', { args: [`${groupSel(archive)} .kor-wslist__label`], timeout: 15000 });
    assert.equal((await k.invoke('get_workspace_schema_cmd', { path: archive })).name, 'Old Papers');
  } finally {
    await k.stop();
  }
});

/** Folders for the walk to get through: `count` empty folders in groups of 1,000. */
function makeFolderTree(base, count) {
  execFileSync('python3', ['-c', `import os,sys\nb=sys.argv[1]\nfor i in range(int(sys.argv[2])):\n    os.makedirs(os.path.join(b,'g%03d'%(i//1000),'d%04d'%(i%1000)))`, base, String(count)]);
}

/** A second program holding an exclusive lock on an SQLite database until `release()`. */
function holdExclusiveLock(db) {
  // The copy may still be in write-ahead mode (copied beside its log), where an exclusive transaction
  // does not keep readers out: the holder turns it back to a rollback journal first, and says so.
  const script = [
    'import sqlite3,sys,time',
    'c=sqlite3.connect(sys.argv[1],isolation_level=None,timeout=10)',
    'for _ in range(100):',
    "    m=c.execute('PRAGMA journal_mode=DELETE').fetchone()[0]",
    "    if m=='delete': break",
    '    time.sleep(0.1)',
    "if m!='delete': sys.exit('journal mode stayed '+m)",
    "c.execute('BEGIN EXCLUSIVE')",
    "print('locked',flush=True)",
    'sys.stdin.read()',
    "c.execute('ROLLBACK')",
  ].join('\n');
  const child = spawn('python3', ['-c', script, db], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('locked') && resolve());
    child.once('exit', (code) => reject(new Error(`the lock holder ended with ${code}`)));
  });
  const done = new Promise((resolve) => child.once('exit', resolve));
  return { ready, done, release: () => child.stdin.end() };
}

const LOCKED_COPIES = 6;

const dialogState = (k) =>
  k.exec(() => {
    const d = document.querySelector('[data-testid="workspace-discovery-dialog"]');
    if (!d) return null;
    return { scanned: d.querySelector('[data-testid="discovery-scanned"]').textContent, found: d.querySelector('[data-testid="discovery-found"]').textContent, text: d.textContent.replace(/\s+/g, ' ') };
  });

const alertShown = (k) => k.exec(() => document.body.textContent.includes('Refresh Workspaces Failed'));

test('Refresh Workspaces searches home with progress, finds the portable Workspace Folders, and Cancel stops it', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const tree = join(home, 'tree');
  const portable = [join(tree, 'alpha'), join(tree, 'g005', 'beta')];
  const holders = [];
  try {
    makeFolderTree(tree, FOLDERS);
    for (const p of portable) {
      mkdirSync(p, { recursive: true });
      writeFileSync(join(p, 'n.txt'), 'n\n');
    }
    await openFolder(k, home);
    await makeWorkspaces(k, portable);
    for (const p of portable) await k.invoke('make_workspace_portable_cmd', { path: p });
    // A copy of one of them is found too, though nothing registered it.
    const copy = join(tree, 'g010', 'alpha-copy');
    execFileSync('cp', ['-a', portable[0], copy]);
    // More copies whose databases a second program holds locked: the walk waits on each (the bundle
    // connection's busy timeout of 5 s), so it is still running when Cancel is pressed, however slow
    // the window is to show the dialog and take the click.
    for (let n = 1; n <= LOCKED_COPIES; n++) {
      const locked = join(tree, `locked-copy-${n}`);
      execFileSync('cp', ['-a', portable[0], locked]);
      holders.push(holdExclusiveLock(join(locked, '.korvel', 'metadata.db')));
    }
    await Promise.all(holders.map((h) => h.ready));
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.setNavigatorSectionVisibility({ favorites: true, drives: true, collections: true, layouts: true, savedSearches: true }));
    const origin = await screenOrigin(k);
    const knownBefore = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.knownCollections.map((e) => e.path));
    assert.deepEqual([...knownBefore].sort(), [...portable].sort());

    // From the Navigator's Workspaces header: the dialog counts folders; Cancel stops the search.
    await k.recordEvents([PROGRESS]);
    await clickAt(k, origin, '[data-testid="nav-refresh-workspaces"]');
    await k.waitFor(() => document.querySelector('[data-testid="workspace-discovery-dialog"]') !== null, { timeout: 10000 });
    const first = await k.waitFor(
      () => {
        const n = Number(document.querySelector('[data-testid="discovery-scanned"]')?.textContent.replace(/\D/g, '') || 0);
        return n > 0 ? n : null;
      },
      { timeout: 20000, interval: 20 },
    );
    assert.ok(first >= 100, `scanned ${first}`);
    const d = await dialogState(k);
    assert.match(d.text, /Searching for Workspaces/);
    assert.match(d.text, /Searching your home folder\.\.\./);
    await shot(k, 'searching');
    await clickAt(k, origin, '[data-testid="workspace-discovery-dialog"] button');
    await k.waitFor(() => document.querySelector('[data-testid="workspace-discovery-dialog"]') === null, { timeout: 15000 });
    await sleep(300);
    assert.equal(await alertShown(k), false);
    // The cancelled walk stopped part way: every event it sent names a current folder (none is the last one).
    let events = (await k.recordedEvents()).filter((e) => e.event === PROGRESS);
    assert.ok(events.length > 0);
    // (The walk's order is the file system's: it may have passed every plain folder and be held on a
    // locked copy; the full search below shows it stopped short of the end.)
    assert.ok(events.every((e) => typeof e.payload.currentPath === 'string'), JSON.stringify(events.at(-1)));
    const cancelledAt = Math.max(...events.map((e) => e.payload.scannedDirs));
    const cancelledScan = events[0].payload.scanId;
    // Nothing was merged.
    assert.deepEqual(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.knownCollections.map((e) => e.path)), knownBefore);
    for (const h of holders) h.release();
    await Promise.all(holders.map((h) => h.done));

    // From the command bar: the search runs to its end; the last progress names the folders scanned
    // and found, with no current path.
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '20', 'Refresh Workspaces');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.collection.refreshWorkspaces'));
    xdo('key', 'Return');
    await k.waitFor(() => document.querySelector('[data-testid="workspace-discovery-dialog"]') !== null, { timeout: 10000 });
    const seen = [];
    await k.waitFor(
      () => {
        const d = document.querySelector('[data-testid="workspace-discovery-dialog"]');
        if (d) (window.__e2eSeen ||= []).push(d.querySelector('[data-testid="discovery-scanned"]').textContent);
        return d === null;
      },
      { timeout: 120000, interval: 50 },
    );
    seen.push(...(await k.exec(() => window.__e2eSeen || [])));
    assert.ok(new Set(seen).size >= 2, `the dialog's count moved: ${JSON.stringify(seen.slice(0, 5))}`);
    assert.equal(await alertShown(k), false);
    events = (await k.recordedEvents()).filter((e) => e.event === PROGRESS && e.payload.scanId !== cancelledScan);
    const last = events.at(-1).payload;
    assert.equal(last.foundWorkspaces, 3 + LOCKED_COPIES);
    assert.ok(last.scannedDirs > FOLDERS, `scanned ${last.scannedDirs}`);
    assert.ok(cancelledAt < last.scannedDirs, `the cancelled search scanned ${cancelledAt} of ${last.scannedDirs}`);
    assert.equal('currentPath' in last, false);
    assert.equal(new Set(events.map((e) => e.payload.scanId)).size, 1);
    // The registered ones stay known; the copy is not registered by the search.
    const knownAfter = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.knownCollections.map((e) => e.path));
    assert.deepEqual([...knownAfter].sort(), [...portable].sort());
  } finally {
    for (const h of holders) h.release();
    await k.stop();
  }
});

/** The open alert or confirmation of the page: its title, message and buttons. */
const dialogNow = (k) =>
  k.exec(() => {
    const d = [...document.querySelectorAll('.kor-dialog')].at(-1);
    if (!d) return null;
    return {
      title: d.querySelector('.kor-dialog__title')?.textContent.trim() ?? '',
      message: d.querySelector('.kor-dialog__message')?.innerText.trim() ?? '',
      buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()),
    };
  });

async function waitDialog(k, title) {
  return k.waitFor(
    (title) => {
      const d = [...document.querySelectorAll('.kor-dialog')].at(-1);
      return d && d.querySelector('.kor-dialog__title')?.textContent.trim() === title ? true : null;
    },
    { args: [title], timeout: 15000 },
  ).then(() => dialogNow(k));
}

const pressButton = (k, scope, label) =>
  k.exec(
    (scope, label) => {
      const root = [...document.querySelectorAll(scope)].at(-1);
      const b = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
      if (!b) return [...root.querySelectorAll('button')].map((b) => b.textContent.trim());
      b.click();
      return true;
    },
    scope,
    label,
  );

async function switchToOtherWindow(k, main) {
  for (let i = 0; i < 150; i++) {
    const other = (await k.request('GET', '/window/handles')).find((h) => h !== main);
    if (other) {
      await k.request('POST', '/window', { handle: other });
      await k.waitFor(() => document.querySelector('[data-settings-ready="true"]') !== null, { timeout: 30000 });
      return other;
    }
    await sleep(100);
  }
  throw new Error('the settings window did not open');
}

test('the developer settings: Known Workspaces lists every registered folder with its members, opens one in the main window, and the cleanup forgets a vanished one', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const notes = join(home, 'Notes');
  const gone = join(home, 'Gone');
  for (const d of [join(notes, 'sub'), gone]) mkdirSync(d, { recursive: true });
  writeFileSync(join(notes, 'a.md'), '# a\n');
  writeFileSync(join(notes, 'sub', 'b.md'), '# b\n');
  try {
    await openFolder(k, home);
    await makeWorkspaces(k, [notes, gone]);
    for (const f of ['a.md', 'sub/b.md']) await k.invoke('add_file_to_workspace_cmd', { workspacePath: notes, filePath: join(notes, f), filename: f.split('/').pop() });
    await k.invoke('make_workspace_portable_cmd', { path: gone });
    rmSync(gone, { recursive: true });
    const main = await k.request('GET', '/window');

    await k.exec(() => document.querySelector('[data-dock="left"] footer button').click());
    await switchToOtherWindow(k, main);
    await k.exec(() => document.querySelector('[data-category="developer"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="view-known-workspaces"]') !== null, { timeout: 10000 });
    await k.exec(() => document.querySelector('[data-testid="view-known-workspaces"]').click());
    await k.waitFor(() => document.querySelectorAll('[data-testid="known-workspace"]').length === 2, { timeout: 15000 });
    const cards = await k.exec(() =>
      [...document.querySelectorAll('[data-testid="known-workspace"]')].map((c) => ({
        path: c.dataset.path,
        badges: [...c.querySelectorAll('header .kor-known-ws__badge')].map((b) => b.textContent.trim()),
        outline: [...c.querySelectorAll('.kor-known-ws__outline li')].map((li) => `${li.style.paddingLeft}:${li.textContent.trim()}`),
        buttons: [...c.querySelectorAll('.kor-known-ws__actions button')].map((b) => b.textContent.trim()),
        text: c.textContent.replace(/\s+/g, ' '),
      })),
    );
    // By display name: Gone, then Notes.
    assert.deepEqual(cards.map((c) => c.path), [gone, notes]);
    assert.deepEqual(cards[0].badges, ['portable', 'Missing']);
    assert.match(cards[0].text, /Folder unavailable/);
    assert.deepEqual(cards[0].buttons, ['Hide from Workspaces', 'Forget']);
    assert.deepEqual(cards[1].badges, ['local', '2 files']);
    assert.deepEqual(cards[1].outline, ['0px:a.md', '0px:sub', '18px:b.md']);
    assert.deepEqual(cards[1].buttons, ['Open', 'New Tab', 'Make Portable', 'Hide from Workspaces', 'Remove…']);
    await shot(k, 'known-workspaces');

    // "Open" closes the dialog and the main window shows the folder.
    assert.equal(await pressButton(k, `[data-testid="known-workspace"][data-path="${notes}"]`, 'Open'), true);
    await k.waitFor(() => document.querySelector('[data-testid="known-workspaces"]') === null, { timeout: 10000 });
    const settings = await k.request('GET', '/window');
    await k.request('POST', '/window', { handle: main });
    await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [notes], timeout: 15000 });
    await k.request('POST', '/window', { handle: settings });

    // The cleanup: one portable folder that is gone, forgotten from the registry only.
    await k.exec(() => document.querySelector('[data-testid="workspace-cleanup"]').click());
    const question = await waitDialog(k, 'Clean Up Missing Workspaces?');
    assert.equal(
      question.message,
      'Korvel found 1 workspace to clean up.\n\n0 bundles will be moved to Trash. 1 stale registry record will be removed because no canonical bundle can be safely deleted.\n\nThis includes missing roots and bundles with a missing schema, missing database, or database error.',
    );
    assert.equal(await pressButton(k, '.kor-dialog', 'Clean Up Workspaces'), true);
    const report = await waitDialog(k, 'Workspaces cleanup complete');
    assert.equal(report.message, '1 workspace removed: 0 bundles moved to Trash and 1 registry record removed.');
    assert.equal(await pressButton(k, '.kor-dialog', 'OK'), true);
    await k.exec(() => document.querySelector('[data-testid="workspace-cleanup"]').click());
    const none = await waitDialog(k, 'No workspaces need cleanup');
    assert.equal(none.message, 'All registered Workspace Folders have available roots and healthy bundles.');
  } finally {
    await k.stop();
  }
});

// Archive commands in the real window: Expand Archive from the context menu into a free folder name
// beside an existing one, the preview's "Extract archive" on a locked ZIP with a wrong and then the
// right password typed into the password dialog, and Compress from the command bar as TAR.GZ, then
// again onto the existing archive, which asks first.
//
// Keys and typing go through this file's own X server with xdotool; clicks are the page's own events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
usePrivateX();

function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

const onRow = (k, name, type) =>
  k.exec(
    (name, type) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
      if (!row) return false;
      row.scrollIntoView({ block: 'center' });
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: type === 'contextmenu' ? 2 : 0 }));
      return true;
    },
    name,
    type,
  );

async function chooseMenu(k, label) {
  await k.waitFor(() => document.querySelector('[role="menu"] [role="menuitem"]') !== null);
  const ok = await k.exec((label) => {
    const rows = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')];
    const item = rows.find((i) => i.textContent.trim().startsWith(label));
    if (!item) return rows.map((i) => i.textContent.trim());
    item.click();
    return true;
  }, label);
  assert.equal(ok, true, `no menu row ${label}: ${JSON.stringify(ok)}`);
}

/** The open alert or confirmation: its title, message and buttons. */
const dialogNow = (k) =>
  k.exec(() => {
    const d = [...document.querySelectorAll('.kor-dialog')].at(-1);
    if (!d) return null;
    return {
      title: d.querySelector('.kor-dialog__title')?.textContent.trim() ?? '',
      message: d.querySelector('.kor-dialog__message')?.textContent.trim() ?? '',
      buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()),
    };
  });

async function waitDialog(k, title) {
  return until(`the dialog "${title}"`, async () => {
    const d = await dialogNow(k);
    return d && d.title === title ? d : null;
  });
}

const pressDialogButton = (k, label) =>
  k.exec((label) => {
    const d = [...document.querySelectorAll('.kor-dialog')].at(-1);
    [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === label).click();
  }, label);

async function typeInto(k, testid, text) {
  focusKorvel();
  await k.exec((id) => document.querySelector(`[data-testid="${id}"]`).focus(), testid);
  await k.waitFor((id) => document.activeElement === document.querySelector(`[data-testid="${id}"]`), { args: [testid] });
  xdo('type', '--delay', '15', text);
  await k.waitFor((id, text) => document.querySelector(`[data-testid="${id}"]`).value.endsWith(text), { args: [testid, text] });
}

async function shot(k, name) {
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `archive-${name}.png`), await k.screenshot());
}

test('Expand Archive, the password dialog and Compress work in the window', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    execSync(
      'mkdir -p src/docs photos && printf hello > src/docs/a.txt && printf keep > photos/mine.txt && cd src && ' +
        'bsdtar -a -cf ../photos.zip docs && 7zz a -tzip -psecret -bso0 -bsp0 ../locked.zip docs/a.txt && cp -r docs ..',
      { cwd: home, shell: '/bin/sh' },
    );
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => ['photos.zip', 'locked.zip', 'photos', 'docs'].every((n) => s.names.includes(n)), 'the home folder');

    // Context menu: Expand Archive beside an existing "photos" folder extracts into "photos 2".
    assert.ok(await onRow(k, 'photos.zip', 'click'));
    assert.ok(await onRow(k, 'photos.zip', 'contextmenu'));
    await chooseMenu(k, 'Expand Archive');
    const done = await waitDialog(k, 'Extraction Complete');
    assert.equal(done.message.replace(/\n/g, ' '), `Extracted 1 files to: ${home}/photos 2`);
    await shot(k, 'extracted');
    await pressDialogButton(k, 'OK');
    await waitForPane(k, (s) => s.names.includes('photos 2'), 'the new folder listed');
    assert.equal(readFileSync(join(home, 'photos 2/docs/a.txt'), 'utf8'), 'hello');
    assert.equal(readFileSync(join(home, 'photos/mine.txt'), 'utf8'), 'keep');

    // The preview's button on a locked ZIP: a wrong password is said, and the question comes again.
    assert.ok(await onRow(k, 'locked.zip', 'click'));
    await k.waitFor(() => document.querySelector('[data-file-panel] [data-testid="archive-extract"]:not([disabled])') !== null, { timeout: 20000 });
    await k.exec(() => document.querySelector('[data-file-panel] [data-testid="archive-extract"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="archive-password-dialog"]') !== null);
    assert.match(await k.exec(() => document.querySelector('[data-testid="archive-password-dialog"]').textContent.replace(/\s+/g, ' ')), /Enter password to extract locked\.zip/);
    await typeInto(k, 'archive-password-input', 'wrong');
    xdo('key', 'Return');
    await waitDialog(k, 'Invalid Password');
    await pressDialogButton(k, 'OK');
    await k.waitFor(() => document.querySelector('[data-testid="archive-password-input"]')?.value === '');
    await typeInto(k, 'archive-password-input', 'secret');
    await shot(k, 'password');
    xdo('key', 'Return');
    const unlocked = await waitDialog(k, 'Extraction Complete');
    assert.match(unlocked.message, /Extracted 1 files to:.*\/locked$/s);
    await pressDialogButton(k, 'OK');
    assert.equal(readFileSync(join(home, 'locked/docs/a.txt'), 'utf8'), 'hello');

    // Command bar: Compress on the selected folder, as TAR.GZ with the suggested name.
    assert.ok(await onRow(k, 'docs', 'click'));
    await k.waitFor(() => document.querySelector('.kor-dialog, [data-testid="archive-progress-dialog"], [data-testid="archive-password-dialog"]') === null);
    await shot(k, 'before-bar');
    focusKorvel();
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '20', 'compress');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.archive.compress'));
    xdo('key', 'Return');
    await k.waitFor(() => document.querySelector('[data-testid="compress-dialog"]') !== null);
    assert.equal(await k.exec(() => document.querySelector('[data-testid="compress-name"]').value), 'docs');
    assert.match(await k.exec(() => document.querySelector('[data-testid="compress-dialog"]').textContent.replace(/\s+/g, ' ')), /1 item selected/);
    await k.exec(() => document.querySelector('[data-testid="compress-format-tar.gz"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="compress-protect"]') === null);
    await shot(k, 'compress');
    focusKorvel();
    xdo('key', 'Return');
    const made = await waitDialog(k, 'Compression Complete');
    assert.equal(made.message.replace(/\n/g, ' '), `Created archive: ${home}/docs.tar.gz`);
    await pressDialogButton(k, 'OK');
    await waitForPane(k, (s) => s.names.includes('docs.tar.gz'), 'the archive listed');
    assert.equal(execSync('bsdtar -tf docs.tar.gz | sort', { cwd: home }).toString(), 'docs/\ndocs/a.txt\n');

    // Again onto the same name: the user is asked, and "Cancel" keeps the archive.
    const before = readFileSync(join(home, 'docs.tar.gz'));
    assert.ok(await onRow(k, 'docs', 'contextmenu'));
    await chooseMenu(k, 'Compress');
    await k.waitFor(() => document.querySelector('[data-testid="compress-dialog"]') !== null);
    await k.exec(() => document.querySelector('[data-testid="compress-format-tar.gz"]').click());
    focusKorvel();
    xdo('key', 'Return');
    const ask = await waitDialog(k, 'Replace Archive?');
    assert.deepEqual(ask.buttons, ['Cancel', 'Replace']);
    await pressDialogButton(k, 'Cancel');
    await k.waitFor(() => document.querySelector('.kor-dialog') === null);
    assert.deepEqual(readFileSync(join(home, 'docs.tar.gz')), before);
    assert.equal(existsSync(join(home, 'docs.zip')), false);
  } finally {
    await k.stop();
  }
});

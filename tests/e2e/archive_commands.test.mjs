// Archive commands in the real window: Expand Archive from the context menu into a free folder name
// beside an existing one, the preview's "Extract archive" on a locked ZIP with a wrong (one that gets
// past the ZIP's own one-byte check) and then the right password typed into the password dialog, and Compress from the command bar as TAR.GZ, then
// again onto the existing archive, which asks first; Compress of an archive into its own name, refused
// without the offer to replace it; and a ZIP encrypted with its folder entry first. Compress onto an
// archive inside the folder being compressed is refused the same way.
//
// Keys and typing go through this file's own X server with xdotool; clicks are the page's own events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPid, alive } from './lib/app_process.mjs';
import { hasTestHooks, NEEDS_TEST_HOOKS } from './lib/build.mjs';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
await usePrivateX();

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

// The top open layer's alert or confirmation. A closed one may still be fading out, later in the page.
const TOP_DIALOG = '.kor-modal-layer:not([inert]):not([data-leaving]) .kor-dialog';

/** The open alert or confirmation: its title, message and buttons. */
const dialogNow = (k) =>
  k.exec((sel) => {
    const d = [...document.querySelectorAll(sel)].at(-1);
    if (!d) return null;
    return {
      title: d.querySelector('.kor-dialog__title')?.textContent.trim() ?? '',
      message: d.querySelector('.kor-dialog__message')?.textContent.trim() ?? '',
      buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()),
    };
  }, TOP_DIALOG);

// What the page went through, in order: keys, typing and focus, the selection, late frames, and the
// dialog layers as they come and go. A failure prints it.
const watchPage = (k) =>
  k.exec(() => {
    if (window.__e2eTrace) return;
    const t0 = performance.now();
    const trace = (window.__e2eTrace = []);
    const at = () => Math.round(performance.now() - t0);
    const name = (el) =>
      !el || el === document.body ? String(el?.tagName ?? el) : `${el.tagName.toLowerCase()}${el.dataset?.testid ? `[${el.dataset.testid}]` : el.className && typeof el.className === 'string' ? `.${el.className.split(' ')[0]}` : ''}`;
    window.addEventListener('keydown', (e) => trace.push(`${at()} keydown ${e.key}${e.repeat ? ' repeat' : ''} on ${name(e.target)}`), true);
    window.addEventListener('keyup', (e) => trace.push(`${at()} keyup ${e.key} on ${name(e.target)}`), true);
    window.addEventListener('focusin', (e) => trace.push(`${at()} focus ${name(e.target)}`), true);
    window.addEventListener('input', (e) => e.target.type !== 'password' && trace.push(`${at()} input ${name(e.target)} "${e.target.value}"`), true);
    window.__KORVEL_PLUGIN_HOST__?.events.on('core.selection.changed', (p) => trace.push(`${at()} selection ${p.paths.map((x) => x.split('/').pop()).join(', ')}`));
    // Frames that came late: a fade-out or a focus that waits for a frame waits as long.
    let last = performance.now();
    const frame = (now) => {
      if (now - last > 400) trace.push(`${at()} no frame for ${Math.round(now - last)} ms`);
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // The modal layers in document order (a closed one stays while it fades out).
    let layers = '';
    new MutationObserver(() => {
      const now = [...document.querySelectorAll('[data-modal-id]')]
        .map((m) => `${m.dataset.modalId}:${m.querySelector('.kor-dialog__title, .standard-modal__title, [data-testid]')?.textContent.trim().slice(0, 24)}${m.inert ? ' (inert)' : ''}`)
        .join(' | ');
      if (now !== layers) trace.push(`${at()} layers [${(layers = now)}]`);
    }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['inert'] });
  });

/** `error` with what the page showed and went through, and the app's last output. */
async function explained(k, error) {
  try {
    await shot(k, 'failed');
    const seen = await k.exec(() => ({
      focus: document.activeElement?.outerHTML.slice(0, 160),
      bar: [...document.querySelectorAll('[data-command-bar] [data-command-id]')].map((e) => e.dataset.commandId).slice(0, 12),
      selected: [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"][aria-selected="true"]')].map((r) => r.dataset.path.split('/').pop()),
      trace: window.__e2eTrace,
    }));
    error.message += `\nfocus: ${seen.focus}\nselected rows: ${seen.selected.join(', ')}\ncommand bar rows: ${seen.bar.join(', ')}\n${(seen.trace ?? []).join('\n')}`;
  } catch {}
  error.message += `\n--- the app's last output ---\n${k.appOutput().slice(-3000)}`;
  return error;
}

async function waitDialog(k, title) {
  return until(`the dialog "${title}"`, async () => {
    const d = await dialogNow(k);
    return d && d.title === title ? d : null;
  });
}

const pressDialogButton = (k, label) =>
  k.exec(
    (sel, label) => {
      const d = [...document.querySelectorAll(sel)].at(-1);
      [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === label).click();
    },
    TOP_DIALOG,
    label,
  );

async function typeInto(k, testid, text) {
  focusKorvel();
  await k.exec((id) => document.querySelector(`[data-testid="${id}"]`).focus(), testid);
  await k.waitFor((id) => document.activeElement === document.querySelector(`[data-testid="${id}"]`), { args: [testid] });
  xdo('type', '--delay', '15', text);
  await k.waitFor((id, text) => document.querySelector(`[data-testid="${id}"]`).value.endsWith(text), { args: [testid, text] });
}

// A key through X, noted in the page's trace with the time xdotool took (on a loaded machine, the
// press and the release may lie far apart).
async function pressKey(k, ...keys) {
  const start = Date.now();
  xdo('key', ...keys);
  const took = Date.now() - start;
  await k.exec((key, took) => window.__e2eTrace?.push(`test pressed ${key} (xdotool ${took} ms)`), keys.at(-1), took);
}

// A wrong password that the traditional encryption of the ZIP's first entry lets through: that scheme
// checks a password against one byte of the entry's header, so about one wrong password in 256 opens
// the entry and only its CRC shows the data is not what was stored. The archive is made anew by each
// run, so a fixed wrong password would take that road at random.
function wrongPasswordPassingTheCheck(zip) {
  const b = readFileSync(zip);
  const check = b.readUInt16LE(6) & 8 ? b[11] : b[17];
  const header = 30 + b.readUInt16LE(26) + b.readUInt16LE(28);
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (k, byte) => ((k >>> 8) ^ table[(k ^ byte) & 0xff]) >>> 0;
  for (let n = 0; n < 200000; n++) {
    const candidate = `wrong${n}`;
    let [k0, k1, k2] = [0x12345678, 0x23456789, 0x34567890];
    const update = (c) => {
      k0 = crc(k0, c);
      k1 = (Math.imul(k1 + (k0 & 0xff), 134775813) + 1) >>> 0;
      k2 = crc(k2, k1 >>> 24);
    };
    for (const c of Buffer.from(candidate)) update(c);
    let plain = 0;
    for (let i = 0; i < 12; i++) {
      const t = (k2 | 2) & 0xffff;
      plain = b[header + i] ^ ((Math.imul(t, t ^ 1) >>> 8) & 0xff);
      update(plain);
    }
    if (plain === check) return candidate;
  }
  throw new Error(`no wrong password passes the check of ${zip}`);
}

// Compress from the context menu of the row `row`, the archive name typed over the suggested one.
async function compressNamed(k, row, name) {
  assert.ok(await onRow(k, row, 'click'));
  assert.ok(await onRow(k, row, 'contextmenu'));
  await chooseMenu(k, 'Compress');
  await k.waitFor(() => document.querySelector('[data-testid="compress-dialog"]') !== null);
  focusKorvel();
  await k.exec(() => document.querySelector('[data-testid="compress-name"]').focus());
  await k.waitFor(() => document.activeElement === document.querySelector('[data-testid="compress-name"]'));
  await pressKey(k, 'ctrl+a');
  xdo('type', '--delay', '15', name);
  await k.waitFor((name) => document.querySelector('[data-testid="compress-name"]').value === name, { args: [name] });
  await pressKey(k, 'Return');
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
        'bsdtar -a -cf ../photos.zip docs && 7zz a -tzip -psecret -bso0 -bsp0 ../locked.zip docs/a.txt && cp -r docs .. && ' +
        '7zz a -tzip -psecret -bso0 -bsp0 ../folders.zip docs',
      { cwd: home, shell: '/bin/sh' },
    );
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => ['photos.zip', 'locked.zip', 'folders.zip', 'photos', 'docs'].every((n) => s.names.includes(n)), 'the home folder');
    await watchPage(k);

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

    // The preview's button on a locked ZIP: a wrong password is said, and the question comes again;
    // the right one then extracts into the folder name the wrong one would have taken.
    assert.ok(await onRow(k, 'locked.zip', 'click'));
    await k.waitFor(() => document.querySelector('[data-file-panel] [data-testid="archive-extract"]:not([disabled])') !== null, { timeout: 20000 });
    await k.exec(() => document.querySelector('[data-file-panel] [data-testid="archive-extract"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="archive-password-dialog"]') !== null);
    assert.match(await k.exec(() => document.querySelector('[data-testid="archive-password-dialog"]').textContent.replace(/\s+/g, ' ')), /Enter password to extract locked\.zip/);
    const wrong = wrongPasswordPassingTheCheck(join(home, 'locked.zip'));
    await typeInto(k, 'archive-password-input', wrong);
    await pressKey(k, 'Return');
    await waitDialog(k, 'Invalid Password');
    await pressDialogButton(k, 'OK');
    await k.waitFor(() => document.querySelector('[data-testid="archive-password-input"]')?.value === '');
    await typeInto(k, 'archive-password-input', 'secret');
    await shot(k, 'password');
    await pressKey(k, 'Return');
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
    await pressKey(k, '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '20', 'compress');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.archive.compress'));
    await pressKey(k, 'Return');
    await k.waitFor(() => document.querySelector('[data-testid="compress-dialog"]') !== null);
    assert.equal(await k.exec(() => document.querySelector('[data-testid="compress-name"]').value), 'docs');
    assert.match(await k.exec(() => document.querySelector('[data-testid="compress-dialog"]').textContent.replace(/\s+/g, ' ')), /1 item selected/);
    await k.exec(() => document.querySelector('[data-testid="compress-format-tar.gz"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="compress-protect"]') === null);
    await shot(k, 'compress');
    focusKorvel();
    await pressKey(k, 'Return');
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
    await pressKey(k, 'Return');
    const ask = await waitDialog(k, 'Replace Archive?');
    assert.deepEqual(ask.buttons, ['Cancel', 'Replace']);
    await pressDialogButton(k, 'Cancel');
    await k.waitFor(() => document.querySelector('.kor-dialog') === null);
    assert.deepEqual(readFileSync(join(home, 'docs.tar.gz')), before);
    assert.equal(existsSync(join(home, 'docs.zip')), false);

    // Compress an archive into its own name: no offer to replace it, the refusal, the archive whole.
    const photos = readFileSync(join(home, 'photos.zip'));
    await compressNamed(k, 'photos.zip', 'photos');
    const refused = await waitDialog(k, 'Compression Failed');
    assert.equal(refused.message, 'Failed to create archive: the archive would replace one of the items being compressed');
    await pressDialogButton(k, 'OK');
    assert.deepEqual(readFileSync(join(home, 'photos.zip')), photos);

    // An encrypted ZIP whose first entry is its folder (as 7zz and zip write them) asks for the password.
    assert.ok(await onRow(k, 'folders.zip', 'click'));
    await k.waitFor(() => /Password:?\s*Required/.test(document.querySelector('[data-file-panel]')?.textContent ?? ''), { timeout: 20000 });
    await k.waitFor(() => document.querySelector('[data-file-panel] [data-testid="archive-extract"]:not([disabled])') !== null, { timeout: 20000 });
    await k.exec(() => document.querySelector('[data-file-panel] [data-testid="archive-extract"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="archive-password-dialog"]') !== null);
    await typeInto(k, 'archive-password-input', 'secret');
    await pressKey(k, 'Return');
    const opened = await waitDialog(k, 'Extraction Complete');
    assert.match(opened.message, /Extracted 1 files to:.*\/folders$/s);
    await pressDialogButton(k, 'OK');
    assert.equal(readFileSync(join(home, 'folders/docs/a.txt'), 'utf8'), 'hello');
  } catch (e) {
    throw await explained(k, e);
  } finally {
    await k.stop();
  }
});

// Compress on a folder, named so that it lands on an archive inside that folder (the only copy of
// what it holds): no offer to replace it, and the refusal says why; the archive stays.
test('Compress refuses to replace an archive inside the folder it compresses', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    execSync('mkdir -p proj/src && head -c 50000 /dev/urandom > proj/src/only-copy.bin && cd proj && bsdtar --format zip -cf old.zip src && rm -r src && printf n > notes.txt', {
      cwd: home,
      shell: '/bin/sh',
    });
    const old = readFileSync(join(home, 'proj/old.zip'));
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => s.names.includes('proj'), 'the home folder');
    await watchPage(k);

    await compressNamed(k, 'proj', 'proj/old');
    const refused = await waitDialog(k, 'Compression Failed');
    await shot(k, 'inside-refused');
    assert.equal(refused.message, `Failed to create archive: ${home}/proj/old.zip lies inside a folder being compressed, and replacing it would lose it; choose another name`);
    await pressDialogButton(k, 'OK');
    assert.deepEqual(readFileSync(join(home, 'proj/old.zip')), old);
    assert.equal(execSync('ls -A proj | sort', { cwd: home }).toString(), 'notes.txt\nold.zip\n');
  } catch (e) {
    throw await explained(k, e);
  } finally {
    await k.stop();
  }
});

// Expand Archive on an encrypted 7z, the app killed while 7zz writes into its private folder: 7zz
// ends with it, and the next start on the same home removes the private folder and the folder the
// extraction made for itself; the archive stays.
test('An extraction killed midway is swept at the next start', { skip: !hasTestHooks() && NEEDS_TEST_HOOKS }, async () => {
  let k = await startKorvel({ env: { KORVEL_TEST_CRASH_AT: 'extract:staging' } });
  const root = k.root;
  try {
    const home = realpathSync(k.home);
    execSync('mkdir w && head -c 150000000 /dev/urandom > w/big.bin && cd w && 7zz a -bso0 -bsp0 -mx0 -psecret -mhe=on ../big.7z big.bin && cd .. && rm -r w', {
      cwd: home,
      shell: '/bin/sh',
    });
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => s.names.includes('big.7z'), 'the home folder');
    assert.ok(await onRow(k, 'big.7z', 'click'));
    assert.ok(await onRow(k, 'big.7z', 'contextmenu'));
    await chooseMenu(k, 'Expand Archive');
    await k.waitFor(() => document.querySelector('[data-testid="archive-password-dialog"]') !== null);
    await typeInto(k, 'archive-password-input', 'secret');
    const pid = appPid(k);
    await pressKey(k, 'Return');
    const staged = () => (existsSync(join(home, 'big')) ? execSync('ls -A big', { cwd: home }).toString() : '');
    await until('the private folder of the extraction', async () => /^\.korvel-extract-/.test(staged()));
    // The app ended at its crash point and 7zz with it: no 7zz reads the archive any more, and what it
    // wrote stops growing short of the whole.
    const readers = () => execSync(`pgrep -f -- '^7zz .*${home}/big.7z' || true`, { shell: '/bin/sh' }).toString();
    await until('the app to end at its crash point', async () => !alive(pid));
    await until('7zz to end with the app', async () => readers() === '');
    const size = () => Number(execSync('du -sb big | cut -f1', { cwd: home }).toString());
    let last = -1;
    await until('what 7zz wrote to stop growing', async () => {
      const now = size();
      const still = now === last;
      last = now;
      if (!still) await new Promise((r) => setTimeout(r, 500));
      return still;
    });
    assert.ok(last < 150000000, `7zz wrote the whole file (${last} bytes) after the app ended`);
    await k.stop({ keepRoot: true });

    k = await startKorvel({ root });
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    assert.equal(existsSync(join(home, 'big')), false);
    assert.ok(existsSync(join(home, 'big.7z')));
  } catch (e) {
    throw await explained(k, e);
  } finally {
    await k.stop();
    execSync(`rm -rf '${root}'`);
  }
});

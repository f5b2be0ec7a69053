// Locations on the real app: the Navigator in the left dock lists the home folder's user folders as
// favourites; a tmpfs mounted during the test under /media/<user> (where the desktop mounts the
// user's volumes) appears under Locations and goes away when it is unmounted, while one under /mnt (a
// system mount) never does; its Eject button unmounts it; and `korvel <folder>` started while Korvel runs hands the folder to the running window and exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { dragPointer, screenOrigin } from './lib/window.mjs';
import { usePrivateX } from './lib/xserver.mjs';

// The favourites are dragged with the pointer, through this file's own X server.
await usePrivateX();

const shots = process.env.KORVEL_E2E_SHOTS;

async function shot(k, name) {
  if (shots) writeFileSync(join(shots, name), await k.screenshot());
}

async function waitForNavigator(k) {
  await k.waitFor(() => document.querySelector('.kor-navigator [data-nav-section="drives"]') !== null, { timeout: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; the page shows: ${await k.exec(() => document.body.innerText)}`);
  });
}

const navRows = (section) =>
  [...document.querySelectorAll(`.kor-navigator [data-nav-section="${section}"] .kor-nav-row`)].map((r) => ({
    label: r.querySelector('.kor-nav-row__label')?.textContent?.trim(),
    path: r.getAttribute('data-nav-path'),
  }));


const rowCentre = (label) => {
  const row = [...document.querySelectorAll('.kor-navigator [data-nav-section="favorites"] .kor-nav-row')].find((r) => r.querySelector('.kor-nav-row__label')?.textContent?.trim() === label);
  const b = row?.getBoundingClientRect();
  return b ? { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), top: Math.round(b.top) } : null;
};

function makeRoot() {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-loc-'));
  const home = join(root, 'home');
  for (const d of ['home', 'xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, d), { recursive: true });
  // The user folders as the desktop makes them.
  execFileSync('xdg-user-dirs-update', [], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(root, 'xdg-config'), LC_ALL: 'C' } });
  return { root, home };
}

function envOf(root, home) {
  return {
    ...process.env,
    KORVEL_HOME: join(home, '.korvel'),
    HOME: home,
    XDG_DATA_HOME: join(root, 'xdg-data'),
    XDG_CACHE_HOME: join(root, 'xdg-cache'),
    XDG_CONFIG_HOME: join(root, 'xdg-config'),
  };
}

test('the Navigator lists the user folders and follows a volume mounted and unmounted', { timeout: 90000 }, async () => {
  const { root, home } = makeRoot();
  const mnt = `/media/${userInfo().username}/korvel-e2e-${process.pid}-${Date.now()}`;
  const system = `/mnt/korvel-e2e-system-${process.pid}-${Date.now()}`;
  let mounted = false;
  let systemMounted = false;
  const k = await startKorvel({ root });
  try {
    await waitForNavigator(k);
    await k.waitFor(() => document.querySelectorAll('.kor-navigator [data-nav-section="favorites"] .kor-nav-row').length >= 6, { timeout: 15000 });
    const favorites = await k.exec(navRows, 'favorites');
    assert.deepEqual(
      favorites.map((f) => [f.label, f.path]),
      [
        ['Home', home],
        ['Desktop', join(home, 'Desktop')],
        ['Documents', join(home, 'Documents')],
        ['Downloads', join(home, 'Downloads')],
        ['Pictures', join(home, 'Pictures')],
        ['Videos', join(home, 'Videos')],
      ],
    );
    // Dragging Videos above Home reorders the favourites and saves the order.
    const origin = await screenOrigin(k);
    const videos = await k.exec(rowCentre, 'Videos');
    const homeRow = await k.exec(rowCentre, 'Home');
    await dragPointer(origin, videos, { x: homeRow.x, y: homeRow.top + 2 });
    await k.waitFor(() => document.querySelector('.kor-navigator [data-nav-section="favorites"] .kor-nav-row .kor-nav-row__label')?.textContent?.trim() === 'Videos', { timeout: 5000 }).catch(async (e) => {
      const now = { videos: await k.exec(rowCentre, 'Videos'), home: await k.exec(rowCentre, 'Home') };
      throw new Error(`${e.message}; favourites: ${JSON.stringify(await k.exec(navRows, 'favorites'))}; rows before the drag ${JSON.stringify({ videos, home: homeRow })}, now ${JSON.stringify(now)}`);
    });
    const sessionFile = join(home, '.korvel', 'state', 'session.json');
    const storedFirst = () => {
      try {
        const items = JSON.parse(readFileSync(sessionFile, 'utf8')).state?.favoritesItems ?? [];
        return items.find((i) => i.parentId === null && i.order === 0)?.id;
      } catch {
        return undefined;
      }
    };
    for (let i = 0; i < 50 && storedFirst() !== 'sys-videos'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(storedFirst(), 'sys-videos');
    assert.deepEqual((await k.exec(navRows, 'favorites')).map((f) => f.label), ['Videos', 'Home', 'Desktop', 'Documents', 'Downloads', 'Pictures']);

    const before = await k.exec(navRows, 'drives');
    assert.equal(before[0].path, '/');
    assert.ok(!before.some((d) => d.path === mnt));

    mkdirSync(system, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', system]);
    systemMounted = true;
    mkdirSync(mnt, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', mnt]);
    mounted = true;
    // The kernel's notice, the native debounce and the window's own wait: about a second.
    await k.waitFor((p) => [...document.querySelectorAll('.kor-navigator [data-nav-section="drives"] .kor-nav-row')].some((r) => r.getAttribute('data-nav-path') === p), { timeout: 10000, args: [mnt] });
    const drives = await k.exec(navRows, 'drives');
    const row = drives.find((d) => d.path === mnt);
    assert.ok(!drives.some((d) => d.path === system), `a system mount is no location: ${JSON.stringify(drives)}`);
    assert.equal(row.label, mnt.split('/').pop());
    await shot(k, 'navigator-mounted.png');
    // The row offers Eject for a user volume.
    assert.ok(await k.exec((p) => !!document.querySelector(`.kor-navigator [data-nav-path="${p}"] [aria-label^="Eject"]`), mnt));

    // Ejecting is refused for anything the list does not offer; the row's Eject button unmounts it.
    await assert.rejects(k.invoke('eject_volume_cmd', { path: '/proc' }), /Not an ejectable volume: \/proc/);
    await k.exec((p) => document.querySelector(`.kor-navigator [data-nav-path="${p}"] [aria-label^="Eject"]`).click(), mnt);
    await k.waitFor((p) => ![...document.querySelectorAll('.kor-navigator [data-nav-section="drives"] .kor-nav-row')].some((r) => r.getAttribute('data-nav-path') === p), { timeout: 10000, args: [mnt] });
    mounted = execFileSync('cat', ['/proc/self/mountinfo']).toString().includes(` ${mnt} `);
    assert.equal(mounted, false);
    await shot(k, 'navigator-unmounted.png');
  } finally {
    if (mounted) {
      try {
        execFileSync('umount', [mnt]);
      } catch {}
    }
    if (systemMounted) {
      try {
        execFileSync('umount', [system]);
      } catch {}
    }
    rmSync(mnt, { recursive: true, force: true });
    rmSync(system, { recursive: true, force: true });
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('a second korvel with a folder hands it to the running window and exits', { timeout: 90000 }, async () => {
  const { root, home } = makeRoot();
  const folder = join(home, 'Handed Over');
  mkdirSync(folder);
  const k = await startKorvel({ root });
  try {
    await waitForNavigator(k);
    const second = spawn(process.env.KORVEL_BIN, [folder], { env: envOf(root, home), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    second.stderr.on('data', (d) => (stderr += d));
    const code = await new Promise((resolve) => {
      const t = setTimeout(() => {
        second.kill('SIGKILL');
        resolve('timed out');
      }, 15000);
      second.on('exit', (c) => {
        clearTimeout(t);
        resolve(c);
      });
    });
    assert.equal(code, 0, `the second korvel should hand over and exit: ${stderr}`);
    // The folder opens in an explorer tab of the first window, and that tab is active.
    await k.waitFor(
      (name) => [...document.querySelectorAll('[data-center-root] [role="tab"]')].some((t) => t.getAttribute('aria-selected') === 'true' && t.textContent.includes(name)),
      { timeout: 10000, args: ['Handed Over'] },
    ).catch(async (e) => {
      throw new Error(`${e.message}; tabs: ${await k.exec(() => [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim()).join(' | '))}`);
    });
    await shot(k, 'handover.png');
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

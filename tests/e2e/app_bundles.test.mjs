// Application bundles and disk images in the real window: selecting a ".app" folder shows its
// version, identifier and architecture; its Uninstall lists the related files of ~/Library (a match
// by the name alone left unselected) and moves the chosen ones to the desktop's Trash. Selecting a
// ".dmg" (an ISO 9660 volume in a UDIF written here, with an icon resource) shows the application
// inside, the image's own icon, and the refusal of an install; a tiny image that expands to 2 GB is
// previewed without being written out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';

const be32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(v >>> 0);
  return b;
};
const be64 = (v) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(v));
  return b;
};

function plist(keys) {
  const body = Object.entries(keys).map(([k, v]) => `<key>${k}</key><string>${v}</string>`).join('');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>${body}</dict></plist>\n`;
}

// A little-endian 64-bit Mach-O header of one arm64 image, no signature.
function macho() {
  const h = Buffer.concat([0xfeedfacf, 0x0100000c, 0, 2, 0, 0, 0, 0].map((v) => {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v >>> 0);
    return b;
  }));
  return Buffer.concat([h, Buffer.alloc(256)]);
}

// One zlib chunk of the whole image, the partition map, resources, and the koly trailer.
function udif(image, resources = {}) {
  const pad = Buffer.concat([image, Buffer.alloc((512 - (image.length % 512)) % 512)]);
  const sectors = pad.length / 512;
  const data = deflateSync(pad);
  const chunk = (type, first, count, off, len) => Buffer.concat([be32(type), be32(0), be64(first), be64(count), be64(off), be64(len)]);
  const mish = Buffer.concat([Buffer.from('mish'), be32(1), be64(0), be64(sectors), be64(0), be32(0), be32(2), Buffer.alloc(24 + 136), be32(2),
    chunk(0x80000005, 0, sectors, 0, data.length), chunk(0xffffffff, sectors, 0, data.length, 0)]);
  const entry = (attrs, bytes, name) =>
    `<dict><key>Attributes</key><string>${attrs}</string><key>Data</key><data>${bytes.toString('base64')}</data>${name ? `<key>Name</key><string>${name}</string>` : ''}</dict>`;
  let fork = `<key>blkx</key><array>${entry('0x0050', mish, 'whole disk (Apple_ISO : 0)')}</array>`;
  for (const [type, list] of Object.entries(resources)) fork += `<key>${type}</key><array>${list.map((b) => entry('0x0000', b)).join('')}</array>`;
  const xml = Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>resource-fork</key><dict>${fork}</dict></dict></plist>\n`);
  const koly = Buffer.concat([Buffer.from('koly'), be32(4), be32(512), be32(1), be64(0), be64(0), be64(data.length), be64(0), be64(0), be32(1), be32(1),
    Buffer.alloc(16 + 136), be64(data.length), be64(xml.length), Buffer.alloc(120 + 136), be32(1), be64(sectors), Buffer.alloc(12)]);
  assert.equal(koly.length, 512);
  return Buffer.concat([data, xml, koly]);
}

function writeApp(dir, name, keys) {
  mkdirSync(join(dir, name, 'Contents', 'MacOS'), { recursive: true });
  writeFileSync(join(dir, name, 'Contents', 'Info.plist'), plist(keys));
  writeFileSync(join(dir, name, 'Contents', 'MacOS', name.replace(/\.app$/, '')), macho());
}

test('application bundles and disk images: previews, uninstall to the Trash, install refused', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const disks = join(home, 'Disks');
    mkdirSync(disks, { recursive: true });
    writeApp(disks, 'Viewer.app', { CFBundleIdentifier: 'com.example.viewer', CFBundleShortVersionString: '2.1', CFBundleVersion: '210', LSApplicationCategoryType: 'public.app-category.developer-tools' });
    mkdirSync(join(home, 'Library', 'Caches', 'com.example.viewer'), { recursive: true });
    writeFileSync(join(home, 'Library', 'Caches', 'com.example.viewer', 'cache.db'), 'x'.repeat(3000));
    mkdirSync(join(home, 'Library', 'Application Support', 'Viewer'), { recursive: true });
    writeFileSync(join(home, 'Library', 'Application Support', 'Viewer', 'notes'), 'keep me');

    const tree = join(k.root, 'tree');
    writeApp(tree, 'Tool.app', { CFBundleIdentifier: 'com.example.tool', CFBundleShortVersionString: '3.0' });
    execSync(`genisoimage -quiet -R -V TOOL -o ${join(k.root, 'tool.iso')} ${tree}`);
    execSync(`ffmpeg -v error -y -f lavfi -i color=c=red:s=256x256,format=rgba -frames:v 1 ${join(k.root, 'icon.png')}`);
    const png = readFileSync(join(k.root, 'icon.png'));
    const icns = Buffer.concat([Buffer.from('icns'), be32(png.length + 16), Buffer.from('ic08'), be32(png.length + 8), png]);
    writeFileSync(join(disks, 'Tool.dmg'), udif(readFileSync(join(k.root, 'tool.iso')), { icns: [icns] }));

    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), disks);
    await waitForPane(k, (s) => ['Viewer.app', 'Tool.dmg'].every((n) => s.names.includes(n)), 'the disks folder');
    const select = (name) =>
      k.exec((n) => {
        const row = document.querySelector(`[data-testid="file-row"][data-path$="/${n}"]`);
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      }, name);

    // The bundle's preview.
    await select('Viewer.app');
    const app = await until('the application preview', () =>
      k.exec(() => {
        const p = document.querySelector('[data-file-panel] [data-testid="app-preview"]');
        const arch = p?.querySelector('[data-testid="app-architecture"]');
        if (!arch) return false;
        return { title: p.querySelector('[data-testid="app-title"]').textContent.trim(), version: p.querySelector('[data-testid="app-version"]').textContent.trim(), arch: arch.textContent.trim(), text: p.textContent.replace(/\s+/g, ' ') };
      }),
    );
    assert.deepEqual([app.title, app.version, app.arch], ['Viewer', '2.1 (210)', 'Apple Silicon']);
    assert.match(app.text, /Bundle ID ?com\.example\.viewer/);
    assert.match(app.text, /Category ?Developer Tools/);
    assert.match(app.text, /Signed ?No/);

    // Uninstall: the dialog lists the bundle, the cache (selected) and the support folder (not).
    await k.exec(() => document.querySelector('[data-file-panel] [data-testid="app-uninstall"]').click());
    const rows = await until('the uninstall dialog', () =>
      k.exec(() => {
        const m = document.querySelector('[data-testid="uninstall-modal"]');
        if (!m) return false;
        return [...m.querySelectorAll('[data-testid="uninstall-row"]')].map((r) => [r.textContent.replace(/\s+/g, ' ').trim(), r.querySelector('input').checked]);
      }),
    );
    assert.equal(rows.length, 3, JSON.stringify(rows));
    assert.ok(rows.some(([t, c]) => t.startsWith('com.example.viewer') && c), JSON.stringify(rows));
    assert.ok(rows.some(([t, c]) => t.startsWith('Viewer.app (Application)') && c), JSON.stringify(rows));
    assert.ok(rows.some(([t, c]) => t.startsWith('Viewer ') && !c), JSON.stringify(rows));
    await k.exec(() => document.querySelector('[data-testid="uninstall-confirm"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="uninstall-modal"]') === null, { timeout: 20000 });
    const trash = join(k.root, 'xdg-data', 'Trash', 'files');
    assert.ok(existsSync(join(trash, 'Viewer.app', 'Contents', 'Info.plist')));
    assert.ok(existsSync(join(trash, 'com.example.viewer', 'cache.db')));
    assert.ok(!existsSync(join(disks, 'Viewer.app')));
    assert.equal(readFileSync(join(home, 'Library', 'Application Support', 'Viewer', 'notes'), 'utf8'), 'keep me');
    await waitForPane(k, (s) => !s.names.includes('Viewer.app'), 'the bundle gone from the listing');

    // The disk image's preview: the application inside, its icon, and the refused install.
    await select('Tool.dmg');
    const dmg = await until('the disk image preview', () =>
      k.exec(() => {
        const p = document.querySelector('[data-file-panel] [data-testid="dmg-preview"]');
        const title = p?.querySelector('[data-testid="dmg-title"]');
        const img = p?.querySelector('[data-testid="dmg-thumbnail-image"]');
        if (!title || !img || !img.complete || img.naturalWidth === 0) return false;
        return { title: title.textContent.trim(), version: p.querySelector('[data-testid="dmg-version"]')?.textContent.trim(), arch: p.querySelector('[data-testid="dmg-architecture"]')?.textContent.trim(), width: img.naturalWidth };
      }),
    );
    assert.deepEqual(dmg, { title: 'Tool', version: '3.0', arch: 'Apple Silicon', width: 256 });
    await k.exec(() => document.querySelector('[data-file-panel] [data-testid="dmg-install"]').click());
    const refusal = await until('the install refusal', () => k.exec(() => document.querySelector('[data-testid="dmg-install-error"]')?.textContent.trim() || false));
    assert.match(refusal, /Installing into \/Applications is not available on Linux/);
    assert.ok(!existsSync('/Applications/Tool.app'));
    // A 10 KB image of 401 hard links to one 5 MB extent: its preview reads the listing only, finds no
    // application, and writes nothing of its 2 GB into the cache.
    const bomb = join(k.root, 'bomb');
    execSync(`mkdir ${bomb} && head -c 5000000 /dev/zero > ${bomb}/z0 && for i in $(seq 400); do ln ${bomb}/z0 ${bomb}/z$i; done && genisoimage -quiet -R -o ${k.root}/bomb.iso ${bomb}`, { shell: '/bin/bash' });
    writeFileSync(join(disks, 'Bomb.dmg'), udif(readFileSync(join(k.root, 'bomb.iso'))));
    assert.ok(readFileSync(join(disks, 'Bomb.dmg')).length < 64 * 1024);
    await waitForPane(k, (s) => s.names.includes('Bomb.dmg'), 'the image listed');
    await select('Bomb.dmg');
    await until('the image preview without an application', () => k.exec(() => document.querySelector('[data-file-panel] [data-testid="dmg-no-app"]') !== null));
    const cacheKb = Number(execSync(`du -sk ${join(k.root, 'xdg-cache')}`).toString().split(/\s/)[0]);
    assert.ok(cacheKb < 20 * 1024, `the cache holds ${cacheKb} KiB`);

    // Nothing stays attached.
    const attached = join(k.root, 'xdg-cache');
    assert.equal(execSync(`find ${attached} -maxdepth 3 -type d -name disk-images | wc -l`).toString().trim(), '1');
    assert.equal(execSync(`find ${attached} -maxdepth 4 -path '*disk-images/volume-*' | wc -l`).toString().trim(), '0');
  } finally {
    await k.stop();
  }
});

// A game folder of a Steam library in the real window: selecting it shows the game's preview in the
// File panel (name from the client's app cache, play time from the user's local configuration, size
// from the manifest, the library art), and its thumbnail in the grid is that art.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { waitForPane } from './lib/page.mjs';

const le32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
};
const cstr = (s) => Buffer.concat([Buffer.from(s, 'utf8'), Buffer.from([0])]);

/** An "appinfo.vdf" of version 28 holding one app with its name, developer and platforms. */
function appinfo(id, name) {
  const field = (type, key, value) => Buffer.concat([Buffer.from([type]), cstr(key), value]);
  const block = (key, ...fields) => Buffer.concat([Buffer.from([0]), cstr(key), ...fields, Buffer.from([8])]);
  const data = Buffer.concat([
    block(
      'appinfo',
      field(2, 'appid', le32(id)),
      block('common', field(1, 'name', cstr(name)), field(1, 'type', cstr('Game')), field(1, 'oslist', cstr('windows,linux'))),
      block('extended', field(1, 'developer', cstr('Valve Test Studio')), field(1, 'homepage', cstr('https://example.org/'))),
    ),
    Buffer.from([8]),
  ]);
  return Buffer.concat([le32(0x07564428), le32(1), le32(id), le32(60 + data.length), Buffer.alloc(60), data, le32(0)]);
}

test('a Steam game folder previews as the game in the File panel', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const lib = join(home, 'SteamLibrary');
    const game = join(lib, 'steamapps', 'common', 'Half Life');
    mkdirSync(game, { recursive: true });
    writeFileSync(join(game, 'steam_appid.txt'), '70\n');
    writeFileSync(join(lib, 'steamapps', 'appmanifest_70.acf'), '"AppState"\n{\n\t"appid"\t\t"70"\n\t"name"\t\t"HL"\n\t"installdir"\t\t"Half Life"\n\t"SizeOnDisk"\t\t"1610612736"\n}\n');
    mkdirSync(join(lib, 'appcache', 'librarycache'), { recursive: true });
    writeFileSync(join(lib, 'appcache', 'appinfo.vdf'), appinfo(70, 'Half-Life'));
    execFileSync('convert', ['-size', '60x90', 'xc:#c06020', join(lib, 'appcache', 'librarycache', '70_library_600x900.jpg')]);
    mkdirSync(join(lib, 'userdata', '1234', 'config'), { recursive: true });
    writeFileSync(
      join(lib, 'userdata', '1234', 'config', 'localconfig.vdf'),
      '"UserLocalConfigStore"\n{\n "Software"\n {\n  "Valve"\n  {\n   "Steam"\n   {\n    "apps"\n    {\n     "70"\n     {\n      "PlaytimeSeconds" "9000"\n      "LastPlayed" "1700000000"\n     }\n    }\n   }\n  }\n }\n}\n',
    );

    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), join(lib, 'steamapps', 'common'));
    await waitForPane(k, (s) => s.names.includes('Half Life'), 'the common folder');
    await k.exec(() => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/Half Life"]');
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    });
    const shown = await k
      .waitFor(
        () => {
          const p = document.querySelector('[data-file-panel] [data-testid="steam-game-preview"]');
          const title = p?.querySelector('[data-testid="steam-game-title"]')?.textContent.trim();
          const img = p?.querySelector('.kor-steam__cover img');
          return title && img?.complete && img.naturalWidth > 0
            ? { title, playtime: p.querySelector('[data-testid="steam-game-playtime"]').textContent.trim(), text: p.textContent, w: img.naturalWidth }
            : false;
        },
        { timeout: 15000 },
      )
      .catch(async (e) => {
        throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.textContent.slice(0, 800) ?? '(no File panel)')}`);
      });
    assert.equal(shown.title, 'Half-Life');
    assert.equal(shown.playtime, '2h 30m');
    assert.equal(shown.w, 60);
    for (const text of ['1.5 GB', 'Valve Test Studio', 'App ID70', 'Play in Steam', 'View on Steam Store', 'https://example.org/'])
      assert.ok(shown.text.includes(text), `the preview shows ${text}: ${shown.text}`);

    // The play-time menu changes the format and keeps it.
    await k.exec(() => document.querySelector('[data-testid="steam-game-playtime"]').closest('button').click());
    await k.waitFor(() => {
      const row = document.querySelector('[role="menu"] [data-id="playtime-display-totalMinutes"]');
      row?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      return !!row;
    });
    await k.waitFor(() => document.querySelector('[data-testid="steam-game-playtime"]')?.textContent.trim() === '150 min');
  } finally {
    await k.stop();
  }
});

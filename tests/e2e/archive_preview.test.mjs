// Archives in the real window: selecting a ZIP, a gzip tar or a 7z shows its kind, counts and first
// entries in the File panel, and a password-protected ZIP says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import { realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';

test('selecting an archive previews its entries', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    execSync(
      'mkdir -p src/docs && printf hello > src/docs/a.txt && printf world > src/b.txt && cd src && ' +
        'bsdtar -a -cf ../pack.zip docs b.txt && bsdtar -czf ../pack.tar.gz docs b.txt && 7zz a -bso0 -bsp0 ../pack.7z docs b.txt && ' +
        '7zz a -tzip -psecret -bso0 -bsp0 ../locked.zip b.txt',
      { cwd: home, shell: '/bin/sh' },
    );
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => ['pack.zip', 'pack.tar.gz', 'pack.7z', 'locked.zip'].every((n) => s.names.includes(n)), 'the home folder');

    const show = async (name) => {
      await k.exec((n) => {
        const row = document.querySelector(`[data-testid="file-row"][data-path$="/${n}"]`);
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      }, name);
      return until(`the preview of ${name}`, () =>
        k.exec((n) => {
          const p = document.querySelector('[data-file-panel] [data-testid="archive-preview"]');
          if (!p || !p.textContent.includes(n) || !p.querySelector('[data-testid="archive-facts"]')) return false;
          return {
            format: p.querySelector('[data-testid="archive-format"]').textContent.trim(),
            facts: p.querySelector('[data-testid="archive-facts"]').textContent.replace(/\s+/g, ' ').trim(),
            entries: [...p.querySelectorAll('[data-testid="archive-entries"] li')].map((li) => li.textContent.trim()),
            error: p.querySelector('[data-testid="archive-load-error"]')?.textContent.trim() ?? null,
          };
        }, name),
      );
    };

    for (const [name, format] of [['pack.zip', 'ZIP'], ['pack.tar.gz', 'Tar.gz'], ['pack.7z', '7-Zip']]) {
      const v = await show(name);
      assert.equal(v.format, format, name);
      assert.match(v.facts, /Entries ?3 ?Files ?2 ?Folders ?1 ?.*Uncompressed ?10 B.*Password ?Not required/, `${name}: ${v.facts}`);
      assert.ok(v.entries.includes('b.txt · 5 B'), `${name}: ${v.entries}`);
      assert.ok(v.entries.some((e) => e.startsWith('docs')), `${name}: ${v.entries}`);
      assert.ok(v.entries.includes('docs/a.txt · 5 B'), `${name}: ${v.entries}`);
      assert.equal(v.error, null);
    }
    const locked = await show('locked.zip');
    assert.match(locked.facts, /Password ?Required/);
    assert.match(locked.error, /^Failed to read ZIP entry 0: /);
  } finally {
    await k.stop();
  }
});

// Search by a rating stored in a Workspace Folder's bundle, in the real window: the folder is registered
// and its members rated by the test tool (the app's own services, on the app's home), then the search
// panel's Rating filter, set by its stars, finds the rated files of the folder at any depth. Every member
// is rated: a member without a rating passes a comparison (the filter's rule for absent values).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
}

/** Opens the kit drop-down `trigger` (a selector) and chooses `value` in it. */
async function choose(k, trigger, value) {
  await k.exec((trigger) => document.querySelector(trigger).click(), trigger);
  await k.waitFor((value) => document.querySelector(`.kor-select__list [role="option"][data-value="${value}"]`) !== null, { args: [value] });
  await k.exec((value) => document.querySelector(`.kor-select__list [role="option"][data-value="${value}"]`).click(), value);
}

test('the Rating filter of the search panel finds files by the rating their Workspace Folder holds', async () => {
  const k = await startKorvel();
  const folder = join(k.home, 'photos');
  mkdirSync(join(folder, 'trip', 'day1'), { recursive: true });
  for (const f of ['four.txt', 'two.txt', 'one.txt', 'trip/day1/deep-four.txt']) writeFileSync(join(folder, f), 'x\n');
  writeFileSync(join(k.home, 'four-outside.txt'), 'x\n');
  try {
    await ready(k);
    execFileSync(FIXTURE, [join(k.home, '.korvel'), folder,
      'four.txt', '4', 'two.txt', '2', 'one.txt', '1', 'trip', '1', 'trip/day1', '1', 'trip/day1/deep-four.txt', '4'],
      { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    await k.exec(() =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true, cancelable: true })),
    );
    await k.waitFor(() => document.querySelector('input[aria-label="Search query"]') !== null, { timeout: 10000 });
    await choose(k, '.kor-search-panel [data-option="Scope"] .kor-select__trigger', 'home');

    await k.exec(() => [...document.querySelectorAll('.kor-search-panel button')].find((b) => b.textContent.trim() === 'Add filter').click());
    await k.waitFor(() => document.querySelector('.kor-search-panel__condition') !== null);
    await choose(k, '.kor-search-panel__condition button[aria-label="Property"]', 'rating');
    // Operator "gte", then the fourth star (its right half: a whole star).
    await choose(k, '.kor-search-panel__condition button[aria-label="Operator"]', 'gte');
    await k.waitFor(() => document.querySelector('.kor-search-panel__condition .kor-star-rating__star[data-star="4"]') !== null);
    await k.exec(() => {
      const star = document.querySelector('.kor-search-panel__condition .kor-star-rating__star[data-star="4"]');
      const r = star.getBoundingClientRect();
      star.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.right - 1, clientY: r.top + r.height / 2 }));
    });
    await k.waitFor(() => document.querySelector('.kor-search-panel__condition [role="slider"]')?.getAttribute('aria-valuenow') === '4');

    const home = realpathSync(k.home);
    const want = [join(home, 'photos', 'four.txt'), join(home, 'photos', 'trip', 'day1', 'deep-four.txt')];
    await k
      .waitFor(
        (want) => {
          const rows = [...document.querySelectorAll('.kor-search-results__row')].map((r) => r.getAttribute('data-path')).sort();
          return JSON.stringify(rows) === JSON.stringify(want);
        },
        { args: [want], timeout: 15000 },
      )
      .catch(async (e) => {
        const seen = await k.exec(() => ({
          rows: [...document.querySelectorAll('.kor-search-results__row')].map((r) => r.getAttribute('data-path')),
          status: document.querySelector('.kor-search-panel__status')?.textContent ?? null,
          condition: document.querySelector('.kor-search-panel__condition')?.textContent ?? null,
        }));
        const db = execFileSync('sh', ['-c', `find '${k.home}/.korvel' -name metadata.db`]).toString().trim();
        const rows = execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, 'select m.relative_path, m.lifecycle, v.value_kind, v.integer_value from members m left join member_scalar_values v on v.member_id = m.member_id']).toString();
        throw new Error(`${e.message}: ${JSON.stringify(seen)} ${rows}`);
      });
    assert.match(await k.exec(() => document.querySelector('.kor-search-panel__status')?.textContent ?? ''), /^2 matches$/);
  } finally {
    await k.stop();
  }
});

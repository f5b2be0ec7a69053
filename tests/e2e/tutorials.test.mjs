// The tutorials in the real window: a first start opens the welcome tour by itself and it runs to its
// end over the real interface (every tour step finds its element); the Learning panel then shows it
// completed and offers Replay. The "workspaces" tutorial, started from the Learning panel, builds its
// demo Workspace Folder beside a folder of the user's with the same name, and keeping it at the end
// leaves a Workspace Folder with its tags and note, without the marker file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, clickPoint, screenOrigin } from './lib/window.mjs';
import { usePrivateX } from './lib/xserver.mjs';

await usePrivateX();

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]') !== null, { timeout: 15000 });
}

/** What the run shows now: a dialog step, the teardown prompt, a tour card (with whether its target was found), or nothing. */
const shown = (k) =>
  k.exec(() => {
    const layer = document.querySelector('[data-tutorial-layer]');
    if (layer) {
      const buttons = [...layer.querySelectorAll('.standard-modal__footer button')].map((b) => b.textContent.trim());
      return { kind: 'modal', step: layer.dataset.tutorialStep, title: layer.querySelector('.standard-modal__title')?.textContent.trim(), buttons };
    }
    const card = document.querySelector('.kor-tour__card');
    if (card && !card.classList.contains('kor-tour__card--hidden')) {
      const next = card.querySelector('.kor-tour__button--primary')?.textContent.trim();
      return { kind: 'tour', title: card.querySelector('.kor-tour__title')?.textContent.trim(), found: !!document.querySelector('.kor-tour__hole'), next };
    }
    if (document.querySelector('[data-tutorial-busy]')) return { kind: 'busy' };
    return { kind: 'none' };
  });

async function waitShown(k, pred, what, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await shown(k);
    if (pred(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: last seen ${JSON.stringify(last)}`);
}

const clickModalButton = (k, label) =>
  k.exec((label) => {
    const b = [...document.querySelectorAll('[data-tutorial-layer] .standard-modal__footer button')].find((x) => x.textContent.trim() === label);
    if (!b) return false;
    b.click();
    return true;
  }, label);

const clickTourNext = (k) =>
  k.exec(() => {
    const b = document.querySelector('.kor-tour__card .kor-tour__button--primary');
    b?.click();
    return !!b;
  });

const completion = (k) => {
  const file = join(k.home, '.korvel', 'state', 'plugin-data.json');
  return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8'))['korvel.tutorials:completion'] ?? {}) : {};
};

/** The completion record is written without waiting: poll the file for a while (`tries` × 100 ms). */
async function recorded(k, id, tries = 50) {
  for (let i = 0; i < tries; i++) {
    if (completion(k)[id] > 0) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

/** A press and release of the pointer on the dialog button with that label, or on the tour card's Next. */
async function pointAt(k, origin, label) {
  await k.exec((label) => {
    for (const b of document.querySelectorAll('[data-e2e-target]')) b.removeAttribute('data-e2e-target');
    const b = label
      ? [...document.querySelectorAll('[data-tutorial-layer] .standard-modal__footer button')].find((x) => x.textContent.trim() === label)
      : document.querySelector('.kor-tour__card:not(.kor-tour__card--hidden) .kor-tour__button--primary');
    b?.setAttribute('data-e2e-target', '');
  }, label);
  await clickAt(k, origin, '[data-e2e-target]');
}

/**
 * From the intro, Next through the twelve spotlight cards with the pointer to the closing dialog:
 * every card points at its element and reads "Next", for none of them is the tour's end.
 */
async function walkToOutro(k, origin) {
  await pointAt(k, origin, 'Next');
  const cards = [];
  for (let i = 0; i < 12; i++) {
    const s = await waitShown(k, (x) => x.kind === 'tour' && x.title !== cards.at(-1)?.title, `tour step ${i + 1}`);
    cards.push(s);
    await pointAt(k, origin, null);
  }
  assert.deepEqual(cards.filter((c) => !c.found).map((c) => c.title), [], 'every card points at its element');
  assert.deepEqual([...new Set(cards.map((c) => c.next))], ['Next']);
  return waitShown(k, (x) => x.kind === 'modal' && x.step === 'outro', 'the closing dialog');
}

async function openLearning(k) {
  await k.waitFor(() => typeof window.__korvelE2E?.revealModule === 'function');
  await k.exec(() => window.__korvelE2E.revealModule('korvel.module.learning', 'left'));
  await k.waitFor(() => document.querySelector('[data-learning-panel] [data-tutorial-id]') !== null);
}

test('the welcome tour starts on a first run, finds every target and ends completed', async () => {
  const k = await startKorvel({ firstRun: true });
  try {
    await ready(k);
    let s = await waitShown(k, (x) => x.kind === 'modal' && x.step === 'intro', 'the welcome dialog');
    assert.equal(s.title, 'Welcome to Korvel');
    assert.deepEqual(s.buttons, ['Skip tour', 'Next']);
    const listed = await k.exec(() => [...document.querySelectorAll('[data-tutorial-choice]')].map((b) => b.dataset.tutorialChoice));
    assert.deepEqual(listed, ['welcome', 'workspaces']);
    const origin = await screenOrigin(k);
    s = await walkToOutro(k, origin);
    assert.deepEqual(s.buttons, ['Skip tour', 'Workspaces']);
    assert.ok(!(await recorded(k, 'welcome', 5)), 'not completed before its last step');
    await pointAt(k, origin, 'Workspaces');
    // The follow-on begins; leaving it by Escape before its demo exists just closes it.
    await waitShown(k, (x) => x.kind === 'modal' && x.title === 'Workspace Folders', 'the workspaces tutorial');
    assert.ok(await recorded(k, 'welcome'), 'welcome is recorded as completed');
    await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await k.exec(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await waitShown(k, (x) => x.kind === 'none', 'the run closed');

    await openLearning(k);
    const rows = await k.exec(() =>
      [...document.querySelectorAll('[data-learning-panel] [data-tutorial-id]')].map((r) => ({ id: r.dataset.tutorialId, done: !!r.querySelector('[data-tutorial-completed]') })),
    );
    assert.deepEqual(rows, [{ id: 'welcome', done: true }, { id: 'workspaces', done: false }]);
    await k.exec(() => document.querySelector('[data-learning-panel] [data-tutorial-id="welcome"]').click());
    await k.waitFor(() => document.querySelector('[aria-label="Tutorial steps"]') !== null);
    const dialog = await k.exec(() => ({
      states: [...document.querySelectorAll('[aria-label="Tutorial steps"] [data-step-state]')].map((i) => i.dataset.stepState),
      buttons: [...document.querySelectorAll('.standard-modal__footer button')].map((b) => b.textContent.trim()),
    }));
    assert.equal(dialog.states.length, 14);
    assert.ok(dialog.states.every((x) => x === 'done'));
    assert.deepEqual(dialog.buttons, ['Cancel', 'Replay']);
  } finally {
    await k.stop();
  }
});

test('at the closing dialog a click beside it leaves the tour to start again, and Skip tour ends it for good', async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-tour-'));
  try {
    let k = await startKorvel({ root, firstRun: true });
    try {
      await ready(k);
      await waitShown(k, (x) => x.kind === 'modal' && x.step === 'intro', 'the welcome dialog');
      const origin = await screenOrigin(k);
      await walkToOutro(k, origin);
      // The backdrop, away from the dialog in the middle of the window.
      await clickPoint(k, origin, { x: 24, y: 160 });
      await waitShown(k, (x) => x.kind === 'none', 'the run closed');
      assert.ok(!(await recorded(k, 'welcome', 10)), 'dismissed, not completed');
    } finally {
      await k.stop();
    }
    k = await startKorvel({ root, firstRun: true });
    try {
      await ready(k);
      await waitShown(k, (x) => x.kind === 'modal' && x.step === 'intro', 'the tour again on the next start');
      await pointAt(k, await screenOrigin(k), 'Skip tour');
      await waitShown(k, (x) => x.kind === 'none', 'the run closed');
      assert.ok(await recorded(k, 'welcome'), 'skipping records it as completed');
    } finally {
      await k.stop();
    }
    k = await startKorvel({ root, firstRun: true });
    try {
      await ready(k);
      await new Promise((r) => setTimeout(r, 3000));
      assert.deepEqual(await shown(k), { kind: 'none' }, 'no tour after it was skipped');
    } finally {
      await k.stop();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the workspaces tutorial builds its demo folder and keeps it as a Workspace Folder', async () => {
  const k = await startKorvel();
  try {
    // A folder of the user's with the demo's name is left alone.
    mkdirSync(join(k.home, 'Korvel Demo'), { recursive: true });
    await ready(k);
    await openLearning(k);
    await k.exec(() => document.querySelector('[data-learning-panel] [data-tutorial-id="workspaces"]').click());
    await k.waitFor(() => [...document.querySelectorAll('.standard-modal__footer button')].some((b) => b.textContent.trim() === 'Start'));
    await k.exec(() => [...document.querySelectorAll('.standard-modal__footer button')].find((b) => b.textContent.trim() === 'Start').click());
    await waitShown(k, (x) => x.kind === 'modal' && x.step === 'intro', 'the intro');
    assert.ok(await clickModalButton(k, 'Next'));
    let s = await waitShown(k, (x) => x.kind === 'tour' && x.title === 'Your Workspace Folders', 'the navigator step');
    assert.ok(await clickTourNext(k));
    s = await waitShown(k, (x) => x.kind === 'tour' && x.next === 'Add Tags Property', 'the creation step');
    assert.ok(await clickTourNext(k));

    const demo = join(k.home, 'Korvel Demo 2');
    s = await waitShown(k, (x) => x.kind === 'tour' && x.title === 'Saved views', 'the demo folder made', 30000);
    assert.ok(existsSync(join(demo, '.korvel-demo')));
    assert.ok(existsSync(join(demo, 'Getting Started.md')));
    assert.match(readFileSync(join(demo, 'Reading List.csv'), 'utf8'), /^Title,Author,Year\n/);
    assert.deepEqual(await k.exec(() => [...document.querySelectorAll('[data-tour="file-browser"]')].length > 0), true);
    assert.equal(await k.invoke('is_workspace_cmd', { path: demo }), true);

    // The remaining tour steps: the Markdown file opens in its tab and closes again on the way.
    const seen = [];
    for (;;) {
      s = await waitShown(k, (x) => (x.kind === 'tour' && x.title !== seen.at(-1)) || x.kind === 'modal', 'the next step', 20000);
      if (s.kind === 'modal') break;
      seen.push(s.title);
      if (s.title === 'Edit Markdown in place') assert.ok(s.found, 'the Markdown editor is shown');
      if (s.title === 'Notes on files') assert.ok(s.found, 'the Page panel is shown');
      assert.ok(await clickTourNext(k));
    }
    assert.deepEqual(seen, ['Saved views', 'Add properties', 'Tagged files', 'Edit Markdown in place', 'Any file can be part of it', 'Preview and properties', 'Notes on files']);
    // Closing the tour with its last Next while the demo folder exists asks what to do with it.
    assert.equal(s.step, 'teardown');
    assert.equal(s.title, 'Delete the demo Workspace Folder?');
    assert.deepEqual(s.buttons, ['Keep it', 'Delete demo Workspace Folder']);
    assert.ok(await clickModalButton(k, 'Keep it'));
    await waitShown(k, (x) => x.kind === 'none', 'the run closed');
    for (let i = 0; i < 50 && existsSync(join(demo, '.korvel-demo')); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(!existsSync(join(demo, '.korvel-demo')), 'the marker is gone');
    assert.ok(existsSync(join(demo, 'Getting Started.md')));
    assert.ok(existsSync(join(k.home, 'Korvel Demo')), "the user's folder is untouched");
    assert.equal(await k.invoke('is_workspace_cmd', { path: demo }), true);
    const note = await k.invoke('get_file_note_cmd', { workspacePath: demo, filePath: join(demo, 'Reading List.csv') });
    assert.match(String(note), /spreadsheet can carry a note/);
    assert.ok(await recorded(k, 'workspaces'));
  } finally {
    await k.stop();
  }
});

// The content-author window of a debug build on the real app: it opens on "/author" with the source
// tree's project root, shows its two sections, and its path command refuses whatever leaves that
// root. Nothing is saved: the test must not change the checkout it runs from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hasTestHooks, NEEDS_TEST_HOOKS } from './lib/build.mjs';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();

function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[0]);
}

// Only a debug build has the author window (a release build refuses its commands: ctest author_test).
test('the author window opens from the command bar, picks an element of the main window, and refuses paths outside the root', { skip: !hasTestHooks() && NEEDS_TEST_HOOKS }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    const main = await k.request('GET', '/window');
    // A debug build offers "Open Content Author" in the command bar.
    focusKorvel();
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.focus());
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '20', 'content author');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'korvel.author.open'));
    xdo('key', 'Return');
    let author = null;
    for (let i = 0; i < 150 && !author; i++) {
      author = (await k.request('GET', '/window/handles')).find((h) => h !== main) ?? null;
      if (!author) await sleep(100);
    }
    assert.ok(author, 'the author window did not open');
    await k.request('POST', '/window', { handle: author });
    await k.waitFor(() => document.querySelector('[data-author-app]') !== null, { timeout: 30000 });

    const root = await k.invoke('get_author_project_root_cmd');
    assert.ok(existsSync(join(root, 'package.json')) && existsSync(join(root, 'src', 'routes')), root);
    assert.equal(await k.invoke('resolve_author_path_cmd', { root, relative: 'src/authoring/help-spots.json' }), join(root, 'src/authoring/help-spots.json'));
    for (const [r, relative] of [[root, '../native/CMakeLists.txt'], [root, '/etc/passwd'], ['/', 'etc/passwd'], [join(root, 'src'), 'x']]) {
      const answer = await k.invokeText('resolve_author_path_cmd', { root: r, relative });
      assert.equal(answer.ok, false, `${r} ${relative}: ${answer.text}`);
      assert.match(answer.text, /outside the project root|is not the project root/);
    }

    // "+ Add spot" arms a pick; a click on the main window's path bar answers it with a draft.
    await k.exec(() => [...document.querySelectorAll('[data-author-section="help"] button')].find((b) => b.textContent.trim() === '+ Add spot').click());
    await k.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Cancel selection'));
    await k.request('POST', '/window', { handle: main });
    await k.waitFor(() => document.documentElement.getAttribute('data-author-picking') === 'help', { timeout: 10000 });
    await k.exec(() => {
      // An element that carries no help spot yet (the path bar has one), so the pick makes a new draft.
      const el = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]');
      const r = el.getBoundingClientRect();
      const init = { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 0 };
      el.dispatchEvent(new PointerEvent('pointermove', init));
      el.dispatchEvent(new MouseEvent('click', init));
    });
    await k.waitFor(() => !document.documentElement.hasAttribute('data-author-picking'));
    await k.request('POST', '/window', { handle: author });
    const notice = await k.waitFor(() => document.querySelector('[data-author-notice]')?.textContent ?? null, { timeout: 10000 }).catch(async (e) => {
      throw new Error(`${e.message}; the author window shows ${JSON.stringify(await k.exec(() => document.querySelector('[data-author-app]')?.innerText.slice(0, 600)))}`);
    });
    assert.match(notice, /^Created help spot draft "[a-z0-9.-]+"\. Edit copy, then Save help spots\.$/);

    const text = await k.exec(() => document.querySelector('[data-author-app]').innerText);
    assert.match(text, /Contextual Help/);
    assert.match(text, /Help spots/);
    await k.exec(() => [...document.querySelectorAll('.kor-author-sections__item')].find((b) => b.textContent.trim() === 'Tutorials').click());
    await k.waitFor(() => document.querySelector('[data-author-section="tutorials"]') !== null);
    // A draft only: nothing is written until Save.
    await k.exec(() => [...document.querySelectorAll('[data-author-section="tutorials"] button')].find((b) => b.textContent.trim() === '+ New').click());
    await k.waitFor(() => document.querySelector('[data-author-notice]')?.textContent.startsWith('Created tutorial draft "new-tutorial'));
    assert.equal(existsSync(join(root, 'src/authoring/tutorials/new-tutorial.json')), false);
    mkdirSync(shots, { recursive: true });
    await sleep(300);
    writeFileSync(join(shots, 'author-window.png'), await k.screenshot());
  } finally {
    await k.stop();
  }
});

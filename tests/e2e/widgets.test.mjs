// Shared widgets in the real window: the page runs under its content security policy; the Layout's
// "Edit Layout" menu opens the identity editor whose icon picker opens, searches and picks (the pick
// is stored with the Layout); the code editor edits text in the theme's colours. Screenshots of the
// picker and the editor are written to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { startPrivateX } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const settle = (k) => k.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200)))));

let k;
let xvfb;
before(async () => {
  // Its own X server: the picker's search field and the editor need the keyboard focus, which windows
  // of tests running alongside would take.
  xvfb = await startPrivateX();
  k = await startKorvel();
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null && !!window.__korvelE2E, { timeout: 20000 });
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await k?.stop();
  xvfb?.kill();
});

test('the page carries a script policy of its own scheme only, and an injected inline script does not run', async () => {
  const r = await k.exec(() => {
    const meta = document.querySelector('meta[http-equiv="content-security-policy"]');
    const s = document.createElement('script');
    s.textContent = 'window.__cspProbe = 1;';
    document.body.appendChild(s);
    const img = document.createElement('img');
    img.setAttribute('onerror', 'window.__cspProbe2 = 1');
    img.src = 'korvel://localhost/no-such-image.png';
    document.body.appendChild(img);
    return new Promise((resolve) =>
      setTimeout(() => resolve({ policy: meta?.getAttribute('content') ?? null, probe: window.__cspProbe ?? null, probe2: window.__cspProbe2 ?? null }), 300),
    );
  });
  assert.match(r.policy, /script-src 'self' 'sha256-[^']+'/);
  assert.match(r.policy, /object-src 'none'/);
  assert.equal(r.probe, null);
  assert.equal(r.probe2, null);
  // The interface still talks to the native half under the policy.
  const cfg = await k.invoke('get_config_cmd');
  assert.ok(cfg && typeof cfg === 'object');
});

test('Edit Layout: the icon picker opens, searches and picks, and the Layout keeps the icon', async () => {
  const layoutId = await k.exec(() => window.__korvelE2E.openLayoutIdentityMenu(320, 140));
  await k.waitFor(() => !!document.querySelector('[data-id="edit-layout"]'));
  await k.exec(() => document.querySelector('[data-id="edit-layout"]').click());
  await k.waitFor(() => !!document.querySelector('[aria-label="Layout identity"] .icon-picker-trigger button'));
  const editor = await k.exec(() => ({
    name: document.querySelector('input[aria-label="Layout name"]')?.value,
    placeholder: document.querySelector('input[aria-label="Layout name"]')?.placeholder,
  }));
  assert.deepEqual(editor, { name: 'Default', placeholder: 'Layout name' });

  await k.exec(() => document.querySelector('[aria-label="Layout identity"] .icon-picker-trigger button').click());
  await k.waitFor(() => document.querySelectorAll('[aria-label="Select icon"] [role="option"]').length > 20, { timeout: 30000 });
  // The search field takes the focus at the picker's next frame.
  await k.waitFor(() => document.activeElement?.getAttribute('placeholder') === 'Search icons...', { timeout: 5000 }).catch(() => {});
  const opened = await k.exec(() => {
    const panel = document.querySelector('[aria-label="Select icon"]');
    return {
      inMenu: !!panel.closest('.kor-context-menu-layer'),
      collections: panel.querySelector('[aria-label="Icon collection"]')?.textContent.trim(),
      focused: document.activeElement?.getAttribute('placeholder'),
    };
  });
  assert.equal(opened.inMenu, true);
  assert.match(opened.collections, /Ostrelan Mono/);
  assert.equal(opened.focused, 'Search icons...');

  await k.exec(() => {
    const input = document.querySelector('[aria-label="Select icon"] input[placeholder="Search icons..."]');
    input.value = 'star';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await k.waitFor(() => {
    const ids = [...document.querySelectorAll('[aria-label="Select icon"] [role="option"]')].map((b) => b.dataset.iconId);
    return ids.length > 0 && ids.every((id) => id.includes('star'));
  });
  await settle(k);
  writeFileSync(join(shots, 'widgets-icon-picker.png'), await k.screenshot());

  const picked = await k.exec(() => {
    const option = document.querySelector('[aria-label="Select icon"] [role="option"]');
    option.click();
    return option.dataset.iconId;
  });
  assert.match(picked, /^ostrelan-mono:.*star/);
  await k.waitFor(() => document.querySelector('[aria-label="Select icon"]') === null);
  await k.waitFor((id) => window.__korvelE2E.activeLayout()?.icon === id, { args: [picked] });
  // Stored in app.db with the Layout.
  const catalog = await k.invoke('list_work_environment_catalog_cmd');
  assert.equal(catalog.layouts.find((l) => l.id === layoutId).icon, picked);
  // The trigger now shows the picked icon.
  const shown = await k.exec(() => document.querySelector('[aria-label="Layout identity"] .icon-picker-trigger svg')?.dataset.icon);
  assert.equal(shown, picked);

  // The icon colour: the picker's colour control offers the theme colours; red is stored as a theme
  // colour and drawn with the active theme's red, and follows a theme switch.
  await k.exec(() => document.querySelector('[aria-label="Layout identity"] .icon-picker-trigger button').click());
  await k.waitFor(() => !!document.querySelector('[aria-label="Select icon"] button[title="Icon color"]'));
  await k.exec(() => document.querySelector('[aria-label="Select icon"] button[title="Icon color"]').click());
  await k.waitFor(() => !!document.querySelector('[aria-label="Color picker"] [aria-label="Red"]'));
  const inIconPanel = await k.exec(() => !!document.querySelector('[aria-label="Color picker"]').closest('[aria-label="Select icon"]'));
  assert.equal(inIconPanel, true);
  await k.exec(() => document.querySelector('[aria-label="Color picker"] .kor-color-picker__swatch[aria-label="Red"]').click());
  await k.waitFor(async (id) => {
    const c = await window.__KORVEL_IPC__.invoke('list_work_environment_catalog_cmd', '{}', { 'Content-Type': 'application/json' }).then((r) => r.json());
    return c.layouts.find((l) => l.id === id)?.colorJson === '{"kind":"theme","token":"red"}';
  }, { args: [layoutId] });
  const previewIsRed = () => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--option-red)';
    document.body.appendChild(probe);
    const red = getComputedStyle(probe).color;
    probe.remove();
    const preview = getComputedStyle(document.querySelector('[aria-label="Color picker"] .kor-color-picker__preview')).backgroundColor;
    return preview === red ? red : false;
  };
  const redBefore = await k.waitFor(previewIsRed);
  const cfg = await k.invoke('get_config_cmd');
  cfg.appearance.color_scheme = 'dark';
  cfg.appearance.dark_theme = 'kor.nord-dark';
  await k.invoke('set_config_cmd', { cfg });
  const redAfter = await k.waitFor((before) => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--option-red)';
    document.body.appendChild(probe);
    const red = getComputedStyle(probe).color;
    probe.remove();
    const preview = getComputedStyle(document.querySelector('[aria-label="Color picker"] .kor-color-picker__preview')).backgroundColor;
    return red !== before && preview === red ? red : false;
  }, { args: [redBefore], timeout: 15000 });
  assert.notEqual(redAfter, redBefore);
  await settle(k);
  writeFileSync(join(shots, 'widgets-color-picker.png'), await k.screenshot());
  await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  await k.waitFor(() => document.querySelector('[aria-label="Color picker"]') === null);
  assert.equal(await k.exec(() => !!document.querySelector('[aria-label="Select icon"]')), true);
  await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  await k.waitFor(() => document.querySelector('[aria-label="Select icon"]') === null);

  // Renaming through the same editor: type, then Enter leaves the field and saves.
  await k.exec(() => {
    const input = document.querySelector('input[aria-label="Layout name"]');
    input.focus();
    input.value = '  Research ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await k.waitFor(() => window.__korvelE2E.activeLayout()?.name === 'Research');
  await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
});

test('the code editor edits text in the theme colours', async () => {
  await k.exec(() => window.__korvelE2E.openCodeEditor('const answer = 42; // the answer\nfunction f(a) {\n  return "s";\n}\n', 'js'));
  await k.waitFor(() => !!document.querySelector('.e2e-code-editor .cm-content'));
  // The language package arrives on demand; then the keyword carries the theme's keyword colour.
  await k.waitFor(() => [...document.querySelectorAll('.e2e-code-editor .cm-line span')].some((s) => s.textContent === 'const'), { timeout: 15000 });
  const look = await k.exec(() => {
    const resolve = (v) => {
      const probe = document.createElement('span');
      probe.style.color = `var(${v})`;
      document.body.appendChild(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    };
    const resolveBg = (v) => {
      const probe = document.createElement('span');
      probe.style.backgroundColor = `var(${v})`;
      document.body.appendChild(probe);
      const c = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return c;
    };
    const spans = [...document.querySelectorAll('.e2e-code-editor .cm-line span')];
    const colorOf = (text) => getComputedStyle(spans.find((s) => s.textContent === text)).color;
    return {
      keyword: [colorOf('const'), resolve('--syntax-keyword')],
      number: [colorOf('42'), resolve('--syntax-number')],
      comment: [colorOf('// the answer'), resolve('--syntax-comment')],
      string: [colorOf('"s"'), resolve('--syntax-string')],
      background: [getComputedStyle(document.querySelector('.e2e-code-editor .cm-editor')).backgroundColor, resolveBg('--surface-sunken')],
      gutters: document.querySelectorAll('.e2e-code-editor .cm-lineNumbers .cm-gutterElement').length,
    };
  });
  for (const key of ['keyword', 'number', 'comment', 'string', 'background']) assert.equal(look[key][0], look[key][1], key);
  assert.ok(look.gutters >= 4);

  // Typing into the editor: the page's own text insertion at the end of the first line.
  await k.exec(() => {
    const content = document.querySelector('.e2e-code-editor .cm-content');
    content.focus();
    const line = content.querySelector('.cm-line');
    const range = document.createRange();
    range.selectNodeContents(line);
    range.collapse(false);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    document.execCommand('insertText', false, ' let more = 1;');
  });
  await k.waitFor(() => document.querySelector('.e2e-code-editor .cm-line').textContent.endsWith('let more = 1;'));
  await k.exec(() =>
    document.querySelector('.e2e-code-editor .cm-content').dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true })),
  );
  await k.waitFor(() => document.querySelector('.e2e-code-editor').dataset.saved === '1');
  await settle(k);
  writeFileSync(join(shots, 'widgets-code-editor.png'), await k.screenshot());

  const text = await k.exec(async () => {
    [...document.querySelectorAll('.standard-modal button')].find((b) => b.textContent.trim() === 'Done').click();
    return window.__korvelE2ECodeResult;
  });
  assert.ok(text.startsWith('const answer = 42; // the answer let more = 1;\n'), text);
});

// Windows of the real application: further main windows, the settings window and its closing rule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKorvel } from './lib/driver.mjs';

let k;
before(async () => {
  k = await startKorvel();
});
after(async () => {
  await k?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

async function geometry(label) {
  const pos = await k.invoke('plugin:window|outer_position', { label });
  const size = await k.invoke('plugin:window|outer_size', { label });
  return { x: pos.x, y: pos.y, w: size.width, h: size.height };
}

const SCREEN = { w: 1920, h: 1080 };
const within = (g) => g.x >= 0 && g.y >= 0 && g.x + g.w <= SCREEN.w && g.y + g.h <= SCREEN.h;

test('the main window fits the screen and is centred on it', async () => {
  const g = await geometry('main');
  assert.ok(within(g), JSON.stringify(g));
  assert.ok(Math.abs(g.x + g.w / 2 - SCREEN.w / 2) <= 6, JSON.stringify(g));
});

test('create_new_window_cmd opens a further main window fitted to the screen', async () => {
  const label = await k.invoke('create_new_window_cmd');
  assert.match(label, /^window-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(await k.windowLabels(), ['main', label].sort());
  assert.equal(await k.invoke('plugin:window|is_visible', { label }), true);
  const g = await until('the new window on screen', async () => {
    const g = await geometry(label);
    return within(g) ? g : null;
  });
  assert.ok(Math.abs(g.x + g.w / 2 - SCREEN.w / 2) <= 6, JSON.stringify(g));
  assert.ok(Math.abs(g.y + g.h / 2 - SCREEN.h / 2) <= 6, JSON.stringify(g));

  const other = await k.invoke('create_new_window_cmd');
  assert.notEqual(other, label);
  await k.invoke('plugin:window|close', { label: other });
  await until('the third window closed', async () => !(await k.windowLabels()).includes(other));
});

test('opening settings twice gives one window, and the second call navigates it', async () => {
  await k.recordEvents(['korvel-settings-navigate']);
  assert.equal(await k.invoke('open_settings_window_cmd', { initialCategory: ' appearance ' }), null);
  const labels = await k.windowLabels();
  assert.equal(labels.filter((l) => l === 'korvel-settings').length, 1);
  assert.equal(await k.invoke('plugin:window|is_visible', { label: 'korvel-settings' }), true);
  assert.deepEqual(await k.recordedEvents(), [], 'a new window gets its section in its page path');

  // Placed over a main window: the centres meet.
  const s = await geometry('korvel-settings');
  const anchors = await Promise.all(
    labels.filter((l) => l !== 'korvel-settings').map(async (l) => await geometry(l)),
  );
  assert.ok(
    anchors.some((a) => Math.abs(a.x + a.w / 2 - (s.x + s.w / 2)) <= 6 && Math.abs(a.y + a.h / 2 - (s.y + s.h / 2)) <= 6),
    JSON.stringify({ s, anchors }),
  );

  assert.equal(await k.invoke('open_settings_window_cmd', { initialCategory: ' toolbar:pathbar\t' }), null);
  assert.equal(await k.invoke('open_settings_window_cmd', { initialCategory: '   ' }), null);
  assert.equal(await k.invoke('open_settings_window_cmd', {}), null);
  assert.deepEqual(await k.windowLabels(), labels, 'still one settings window');
  const events = await until('the navigation event', async () => {
    const e = await k.recordedEvents();
    return e.length ? e : null;
  });
  await sleep(300);
  assert.deepEqual(await k.recordedEvents(), [
    { event: 'korvel-settings-navigate', payload: { category: 'toolbar:pathbar' } },
  ]);
  assert.equal(events.length, 1);

  await assert.rejects(
    k.invoke('open_settings_window_cmd', { initialCategory: 3 }),
    /invalid args `initialCategory` for command `open_settings_window_cmd`: invalid type: integer `3`, expected a string/,
  );
});

test('the settings window closes with the last main window only', async () => {
  if (!(await k.windowLabels()).includes('korvel-settings')) await k.invoke('open_settings_window_cmd', {});
  const further = (await k.windowLabels()).filter((l) => l.startsWith('window-'));
  if (further.length === 0) further.push(await k.invoke('create_new_window_cmd'));

  // The main page keeps its window on a close request (as a page with unsaved work does): the request
  // is kept from the interface, which would otherwise save and close the window.
  await k.recordEvents(['korvel://close-requested'], { swallow: true });
  await k.invoke('plugin:event|listen', { event: 'korvel://close-requested' });
  const closeRequests = async () =>
    (await k.recordedEvents()).filter((e) => e.event === 'korvel://close-requested').length;

  // "main" asked to close while another main window is open: the settings window stays.
  await k.invoke('plugin:window|close', { label: 'main' });
  await until('the close request reached the page', async () => (await closeRequests()) === 1);
  await sleep(300);
  assert.deepEqual(await k.windowLabels(), ['korvel-settings', 'main', ...further].sort());

  // The further main window closes (its page does not ask): "main" is still there, the settings stay.
  for (const label of further) await k.invoke('plugin:window|close', { label });
  await until('the further windows closed', async () => (await k.windowLabels()).length === 2);
  assert.deepEqual(await k.windowLabels(), ['korvel-settings', 'main']);

  // Now "main" is the last main window: asking it to close closes the settings window too, even
  // though the page keeps "main" open.
  await k.invoke('plugin:window|close', { label: 'main' });
  await until('the settings window closed', async () => {
    const l = await k.windowLabels();
    return l.length === 1 && l[0] === 'main';
  });
  assert.equal(await closeRequests(), 2);
});

test('a window command that needs no window state answers at once', async () => {
  assert.equal(await k.invoke('apply_window_transparency_cmd', { enabled: true }), null);
  assert.equal(await k.invoke('apply_window_transparency_cmd', { enabled: false }), null);
  await assert.rejects(
    k.invoke('apply_window_transparency_cmd', {}),
    /invalid args `enabled` for command `apply_window_transparency_cmd`: command apply_window_transparency_cmd missing required key enabled/,
  );
  assert.equal(await k.invoke('is_linux_cmd'), true);
  assert.equal(await k.invoke('is_macos_cmd'), false);
});

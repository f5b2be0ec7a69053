// The centre on the real app: the ready window shows its docks and a centre; a tab dragged to a
// group's edge splits the centre, a tab dragged onto another group's bar moves there, and after a
// restart on the same home tree the same layout comes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, dragPointer, screenOrigin } from './lib/window.mjs';
import { usePrivateX } from './lib/xserver.mjs';

// The drags and clicks are the pointer's, through this file's own X server.
await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; the page shows: ${await k.exec(() => document.body.innerText)}`);
  });
}

// The centre as the user sees it: the split tree, each group's tabs (by id) and its active tab.
function describeCentre() {
  const node = (el) => {
    if (el.matches('[data-center-group]')) {
      const tabs = [...el.querySelectorAll('[role="tab"]')];
      return {
        group: tabs.map((t) => t.id),
        active: tabs.find((t) => t.getAttribute('aria-selected') === 'true')?.id ?? null,
      };
    }
    const direction = el.classList.contains('kor-center-branch--horizontal') ? 'horizontal' : 'vertical';
    const children = [...el.children].filter((c) => c.matches('[data-center-group], .kor-center-branch'));
    return { direction, first: node(children[0]), second: node(children[1]) };
  };
  const root = document.querySelector('[data-center-root]');
  const top = [...root.children].find((c) => c.matches('[data-center-group], .kor-center-branch'));
  return top ? node(top) : null;
}

function centreOf(selector) {
  const r = document.querySelector(selector)?.getBoundingClientRect();
  return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null;
}

async function clickNewTab(k, origin, groupIndex) {
  const id = await k.exec((i) => document.querySelectorAll('[data-center-group]')[i].getAttribute('data-center-group'), groupIndex);
  await clickAt(k, origin, `[data-center-group="${id}"] [aria-label="New tab in this group"]`);
}

async function storedActiveSnapshot(k) {
  const catalog = await k.invoke('list_work_environment_catalog_cmd');
  const text = await k.invoke('get_layout_snapshot_cmd', { layoutId: catalog.activeLayoutId });
  return JSON.parse(text);
}

function shapeOfSnapshot(node) {
  if (node.kind === 'group') return { group: node.tabIds.map((id) => `center-tab-${id}`), active: node.activeTabId ? `center-tab-${node.activeTabId}` : null };
  return { direction: node.direction, first: shapeOfSnapshot(node.first), second: shapeOfSnapshot(node.second) };
}

async function screenshot(k, name) {
  const file = join(tmpdir(), `korvel-layout-${process.pid}-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

test('split the centre, move a tab, restart: the same layout comes back', async () => {
  let k = await startKorvel();
  const root = k.root;
  try {
    await waitForReady(k);

    // The ready window: left and right docks open, the bottom dock closed, one group with one tab.
    const shell = await k.exec(() => ({
      docks: [...document.querySelectorAll('[data-dock]')].map((d) => d.getAttribute('data-dock')),
      bottomToggle: document.querySelector('[aria-label="Show Bottom Dock"]') !== null,
      groups: document.querySelectorAll('[data-center-group]').length,
      tabs: document.querySelectorAll('[role="tab"]').length,
      path: document.querySelector('[data-testid="explorer-pane"]')?.getAttribute('data-path'),
    }));
    assert.deepEqual(shell.docks, ['left', 'right']);
    assert.equal(shell.bottomToggle, true);
    assert.equal(shell.groups, 1);
    assert.equal(shell.tabs, 1);
    assert.equal(shell.path, join(k.home));
    await sleep(500);
    await screenshot(k, 'ready');
    const origin = await screenOrigin(k);

    // A second tab, dragged to the right edge of its own group, splits the centre.
    await clickNewTab(k, origin, 0);
    await k.waitFor(() => document.querySelectorAll('[role="tab"]').length === 2);
    const tab = await k.exec(centreOf, '[data-center-group] [role="tab"]:nth-of-type(1)');
    const secondTab = await k.exec(() => {
      const r = document.querySelectorAll('[role="tab"]')[1].getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const group = await k.exec(centreOf, '[data-center-group]');
    assert.ok(tab && group);
    await dragPointer(origin, secondTab, { x: Math.round(group.right - 20), y: group.y });
    await k.waitFor(() => document.querySelectorAll('[data-center-group]').length === 2, { timeout: 5000 });
    let shape = await k.exec(describeCentre);
    assert.equal(shape.direction, 'horizontal');
    assert.equal(shape.first.group.length, 1);
    assert.equal(shape.second.group.length, 1);

    // A third tab in the right group, dragged onto the left group's bar, moves there live.
    await clickNewTab(k, origin, 1);
    await k.waitFor(() => document.querySelectorAll('[data-center-group]')[1].querySelectorAll('[role="tab"]').length === 2);
    const third = await k.exec(() => {
      const tabs = document.querySelectorAll('[data-center-group]')[1].querySelectorAll('[role="tab"]');
      const r = tabs[1].getBoundingClientRect();
      return { id: tabs[1].id, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const leftBar = await k.exec(() => {
      const bar = document.querySelectorAll('[data-center-group]')[0].querySelector('[role="tablist"]');
      const first = bar.querySelector('[role="tab"]').getBoundingClientRect();
      return { x: Math.round(first.right + 40), y: Math.round(first.top + first.height / 2) };
    });
    await dragPointer(origin, third, leftBar, { steps: 20 });
    await k.waitFor(
      (id) => [...document.querySelectorAll('[data-center-group]')[0].querySelectorAll('[role="tab"]')].some((t) => t.id === id),
      { args: [third.id], timeout: 5000 },
    );
    shape = await k.exec(describeCentre);
    assert.equal(shape.first.group.length, 2);
    assert.equal(shape.second.group.length, 1);
    assert.ok(shape.first.group.includes(third.id));
    await sleep(300);
    await screenshot(k, 'split');

    // What is stored is what is shown (saves are immediate; wait for the last one to land).
    const until = Date.now() + 5000;
    let stored;
    while (Date.now() < until) {
      stored = shapeOfSnapshot((await storedActiveSnapshot(k)).root);
      if (JSON.stringify(stored) === JSON.stringify(shape)) break;
      await sleep(100);
    }
    assert.deepEqual(stored, shape);

    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await waitForReady(k);
    const restored = await k.exec(describeCentre);
    assert.deepEqual(restored, shape);
    const docks = await k.exec(() => [...document.querySelectorAll('[data-dock]')].map((d) => d.getAttribute('data-dock')));
    assert.deepEqual(docks, ['left', 'right']);
    await sleep(500);
    await screenshot(k, 'restarted');
  } finally {
    k.ownsRoot = true;
    try {
      await k.stop();
    } catch {
      await sleep(500);
      rmSync(root, { recursive: true, force: true });
    }
  }
});

// A Formula property built in the graph view of the formula editor on the real app: the palette adds a
// property node and a multiply node, the literal node is retyped and edited on the canvas, a refused
// wire shows its message, the wires are drawn with the pointer through the X server (xdotool), and the
// saved formula's cells show the evaluated result in Details; the saved definition keeps the layout.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { dragPointer, openFolder as open, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'formula-graph', name);

await usePrivateX();

/** The centre of the first visible element that matches `selector` (and holds `text`, when given). */
const centreOf = (k, selector, text) =>
  k.waitFor(
    (selector, text) => {
      const el = [...document.querySelectorAll(selector)].find((e) => (text === null || e.textContent.trim() === text) && e.getBoundingClientRect().width > 0);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    { args: [selector, text ?? null], timeout: 10000 },
  );

async function clickAt(k, origin, selector, text) {
  const c = await centreOf(k, selector, text);
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
  await sleep(120);
}

const node = (id) => `.kor-formula-graph .svelte-flow__node[data-id="${id}"]`;
const handle = (nodeId, handleId) => `.kor-formula-graph .svelte-flow__handle[data-nodeid="${nodeId}"][data-handleid="${handleId}"]`;

/** The editor's state as the dialog shows it. */
const editorState = (k) =>
  k.exec(() => ({
    output: document.querySelector('[data-testid="formula-output-type"]')?.textContent.trim() ?? null,
    message: document.querySelector('.kor-formula-graph [role="alert"]')?.textContent.trim() ?? null,
    nodes: [...document.querySelectorAll('.kor-formula-graph .svelte-flow__node')].map((n) => n.getAttribute('data-id')),
    edges: [...document.querySelectorAll('.kor-formula-graph .svelte-flow__edge')].map((e) => e.getAttribute('data-id')),
    diagnostics: [...document.querySelectorAll('.kor-formula-editor__diagnostic')].map((d) => d.textContent.trim()),
    save: [...document.querySelectorAll('.kor-formula-editor button')].find((b) => b.textContent.trim() === 'Save formula')?.disabled === false,
  }));

async function waitForState(k, what, ok) {
  const end = Date.now() + 10000;
  let last;
  while (Date.now() < end) {
    last = await editorState(k);
    if (ok(last)) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: the editor shows ${JSON.stringify(last)}`);
}

/** A point of a node's header that the node itself receives (nodes added later lie above it). */
const grabPoint = (k, id) =>
  k.waitFor(
    (selector) => {
      const header = document.querySelector(`${selector} .kor-formula-node__header`);
      if (!header) return null;
      const r = header.getBoundingClientRect();
      for (let fx = 0.1; fx < 1; fx += 0.1) {
        for (const fy of [0.5, 0.25, 0.75]) {
          const x = r.left + r.width * fx;
          const y = r.top + r.height * fy;
          if (document.elementFromPoint(x, y)?.closest(selector) && !document.elementFromPoint(x, y)?.closest('.svelte-flow__handle')) return { x: Math.round(x), y: Math.round(y) };
        }
      }
      return null;
    },
    { args: [node(id)], timeout: 5000 },
  );

/** Moves a node by dragging its header to a point of the canvas given as fractions of its size. */
async function moveNode(k, origin, id, fx, fy) {
  const from = await grabPoint(k, id);
  const canvas = await k.exec(() => {
    const r = document.querySelector('.kor-formula-graph').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  await dragPointer(origin, from, { x: canvas.left + canvas.width * fx, y: canvas.top + canvas.height * fy }, { steps: 8 });
}

async function wire(k, origin, source, target, input) {
  await dragPointer(origin, await centreOf(k, handle(source, 'output')), await centreOf(k, handle(target, input)), { steps: 8 });
}

/** The column id of the explorer's header labelled `label`; a failure tells which headers and properties there were. */
const columnOf = (k, label, more = '') =>
  k
    .waitFor((label) => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].find((h) => h.textContent.trim() === label)?.getAttribute('data-column') ?? null, {
      args: [label],
      timeout: 15000,
    })
    .catch(async (e) => {
      const seen = await k.exec(() => ({
        headers: [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].map((h) => h.textContent.trim()),
        properties: (window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.properties ?? []).map((p) => `${p.displayName ?? p.name}:${p.type}`),
      }));
      throw new Error(`${e.message}${more}; the headers are ${JSON.stringify(seen.headers)}, the properties ${JSON.stringify(seen.properties)}`);
    });

test('a formula built in the graph view is saved and its cells show the evaluated result', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Ledger');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'budget.txt'), 'numbers\n');
  try {
    await open(k, folder);
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-number"]');
    const number = await columnOf(k, 'Number');
    const set = await k.exec(
      (file, id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.setPropertyValue(file, 'budget.txt', id, { valueNumber: 21 }),
      join(folder, 'budget.txt'),
      number.slice('prop_'.length),
    );
    assert.equal(set, true);

    // Add Property → Formula, then the Graph tab: the empty text literal wired into Output.
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-formula"]');
    await k.waitFor(() => !!document.activeElement?.closest('.kor-formula-editor'), { timeout: 15000 });
    await clickAt(k, origin, '.kor-formula-editor [role="tab"]', 'Graph');
    await waitForState(k, 'the projected graph', (s) => s.nodes.length === 2 && s.edges.length === 1);
    assert.ok(await k.exec(() => !!document.querySelector('.kor-formula-graph [aria-label="Formula node graph"], .kor-formula-graph .svelte-flow[aria-label="Formula node graph"]')));
    await screenshot(k, 'opened');

    // The literal becomes the number 2 on its node.
    await clickAt(k, origin, `${node('formula.root')} [aria-label="Literal type"]`);
    await clickAt(k, origin, '.kor-select__list [role="option"]', 'Number');
    // The list closes before the field below it takes a click.
    await k.waitFor(() => !document.querySelector('.kor-select__list'), { timeout: 5000 });
    await clickAt(k, origin, `${node('formula.root')} input[aria-label="Number value"]`);
    await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Number value', { timeout: 5000 });
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '40', '2');
    xdo('key', 'Tab');
    await k.waitFor(() => document.querySelector('.kor-formula-graph .svelte-flow__node[data-id="formula.root"]')?.getAttribute('aria-label') === 'Number: 2', { timeout: 5000 });
    await waitForState(k, 'the number literal', (s) => s.output === 'number');

    // The palette adds a property node and a multiply node, unconnected.
    await clickAt(k, origin, '.kor-formula-palette__item .kor-formula-palette__title', 'Number');
    await clickAt(k, origin, '.kor-formula-palette__tab', 'Operators');
    await clickAt(k, origin, '.kor-formula-palette__item .kor-formula-palette__title', 'multiply *');
    await waitForState(k, 'the new nodes', (s) => s.nodes.includes('formula.graph.1') && s.nodes.includes('formula.graph.2'));
    await moveNode(k, origin, 'formula.graph.2', 0.62, 0.1);
    await moveNode(k, origin, 'formula.graph.1', 0.12, 0.1);
    await moveNode(k, origin, 'formula.root', 0.12, 0.55);
    await screenshot(k, 'placed');

    // The literal already feeds Output: a second wire from it is refused with the hint.
    await wire(k, origin, 'formula.root', 'formula.graph.2', 'input-1');
    await waitForState(k, 'the refused wire', (s) => s.message === 'A node output can feed one input. Duplicate the node to reuse it.');

    // The wire into Output is selected on the canvas and removed with the Delete key.
    const mid = await k.exec(() => {
      const path = document.querySelector('.kor-formula-graph .svelte-flow__edge[data-id$="->formula.output:result"] path.svelte-flow__edge-path');
      const p = path.getPointAtLength(path.getTotalLength() / 2);
      const m = path.getScreenCTM();
      return { x: Math.round(p.x * m.a + p.y * m.c + m.e), y: Math.round(p.x * m.b + p.y * m.d + m.f) };
    });
    xdo('mousemove', '--sync', String(origin.x + mid.x), String(origin.y + mid.y));
    await sleep(80);
    xdo('click', '1');
    await k.waitFor(() => document.querySelector('.kor-formula-graph [aria-label="Disconnect selected input"]') !== null, { timeout: 5000 });
    xdo('key', 'Delete');
    await waitForState(k, 'the removed Output wire', (s) => s.edges.length === 0 && s.diagnostics.some((d) => d.includes('Connect one node to the Output node.')) && !s.save);

    await wire(k, origin, 'formula.graph.1', 'formula.graph.2', 'input-0');
    await wire(k, origin, 'formula.root', 'formula.graph.2', 'input-1');
    await wire(k, origin, 'formula.graph.2', 'formula.output', 'input-result');
    const built = await waitForState(k, 'the wired formula', (s) => s.edges.length === 3 && s.output === 'number' && s.message === null);
    assert.deepEqual(built.diagnostics, []);
    await screenshot(k, 'wired');

    // The node's context menu duplicates it, unwired; the corner button deletes the selected copy.
    const grab = await grabPoint(k, 'formula.graph.1');
    xdo('mousemove', '--sync', String(origin.x + grab.x), String(origin.y + grab.y));
    await sleep(80);
    xdo('click', '3');
    await k.waitFor(() => document.querySelector('[role="menu"][aria-label="Property node options"]') !== null, { timeout: 5000 });
    await screenshot(k, 'menu');
    await clickAt(k, origin, '[role="menu"] [data-id="duplicate"]');
    const copied = await waitForState(k, 'the duplicate', (s) => s.nodes.length === 5);
    assert.equal(copied.edges.length, 3);
    assert.equal(copied.save, true);
    await clickAt(k, origin, '.kor-formula-graph button[aria-label="Delete selected node"]');
    await waitForState(k, 'the deleted duplicate', (s) => s.nodes.length === 4 && s.edges.length === 3 && s.save);

    // The code view shows the same canonical formula.
    await clickAt(k, origin, '.kor-formula-editor [role="tab"]', 'Code');
    await k.waitFor(() => document.querySelector('.kor-formula-editor__code .cm-content')?.textContent === 'prop("Number") * 2', { timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}; the code view holds ${JSON.stringify(await k.exec(() => document.querySelector('.kor-formula-editor__code .cm-content')?.textContent))}`);
    });
    await clickAt(k, origin, '.kor-formula-editor input[aria-label="Property name"]');
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '40', 'Double');
    await waitForState(k, 'saving allowed', (s) => s.save);
    // The typed keys reach the page after xdotool returns: Save waits until the field holds the whole name.
    const nameField = () => ({
      name: document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value ?? null,
      focus: document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.className ?? null,
    });
    await k.waitFor(() => document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value === 'Double', { timeout: 10000 }).catch(async (e) => {
      throw new Error(`${e.message}; the name field holds ${JSON.stringify(await k.exec(nameField))}`);
    });
    const named = await k.exec(nameField);
    await clickAt(k, origin, '.kor-formula-editor button', 'Save formula');
    await k.waitFor(() => !document.querySelector('.kor-formula-editor'), { timeout: 15000 });

    const column = await columnOf(k, 'Double', `; the name field held ${JSON.stringify(named)} before saving`);
    const end = Date.now() + 15000;
    let shown = null;
    const seen = [];
    while (Date.now() < end && shown !== '42') {
      shown = await k.exec(
        (columnId) => {
          const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/budget.txt'));
          return row?.querySelector(`[data-column="${columnId}"]`)?.textContent.replace(/\s+/g, '') ?? null;
        },
        column,
      );
      if (seen.at(-1) !== shown) seen.push(shown);
      if (shown !== '42') await sleep(100);
    }
    if (shown !== '42') {
      // What the pane's workspace holds for the cell: a value read before the property existed shows
      // as a Formula cell without result.
      const held = await k.exec(
        (file, id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.getPropertyValueState(file, id),
        join(folder, 'budget.txt'),
        column.slice('prop_'.length),
      );
      assert.fail(`the evaluated Formula cell shows ${JSON.stringify(shown)} (expected '42'); texts seen in order ${JSON.stringify(seen)}; the workspace holds ${JSON.stringify(held)}`);
    }

    // The stored definition keeps the positions of the formula's nodes and the view.
    const stored = await k.exec((id) => {
      const p = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.properties.find((x) => x.id === id);
      return p?.config?.formula ? { source: p.config.formula.source, layout: p.config.formula.layout, viewport: p.config.formula.viewport } : null;
    }, column.slice('prop_'.length));
    assert.equal(stored?.source, 'prop("Number") * 2');
    assert.deepEqual(Object.keys(stored.layout).sort(), ['formula.root', 'formula.root.left', 'formula.root.right']);
    assert.ok(stored.layout['formula.root.left'].x < stored.layout['formula.root'].x, `the property node sits left of the multiply node: ${JSON.stringify(stored.layout)}`);
    assert.ok(Number.isFinite(stored.viewport?.zoom) && stored.viewport.zoom > 0, JSON.stringify(stored.viewport));
    await screenshot(k, 'saved');
  } finally {
    await k.stop();
  }
});

// Small helpers of the page-level e2e tests: waiting for a condition, the shown pane's listing, and a
// pointer drag made of the page's own mouse events.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Calls `fn` every 100 ms until it answers something truthy, which is returned; fails after `timeout`. */
export async function until(what, fn, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

/**
 * Opens `dir` in the active pane and switches it to Grid as a user does: through the path bar's view
 * mode menu (its button is put on the path bar first when the bar lacks it).
 */
export async function openInGrid(k, dir) {
  await k.exec((d) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d), dir);
  await openViewModeMenu(k, { timeout: 10000 });
  await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((el) => el.textContent.trim().startsWith('Grid'))?.click());
}

/**
 * Opens the active pane's view-mode menu from the path bar, placing its drop-down on the bar first when
 * the bar lacks it (the bar's custom zone starts empty); `timeout` is the wait for the button.
 */
export async function openViewModeMenu(k, { timeout = 5000 } = {}) {
  await k.exec(() => {
    const config = window.__KORVEL_PLUGIN_HOST__.core().config;
    if (!config.pathBarConfigV3?.items?.some((i) => i.commandId === 'core.view.mode'))
      return config.setPathBarConfigV3({ version: 3, items: [{ type: 'command', commandId: 'core.view.mode', config: { showLabel: false } }], customGroups: [] });
  });
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]') !== null, { timeout });
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]').click());
  await k.waitFor(() => document.querySelectorAll('[role="menu"] [role="menuitem"]').length > 0, { timeout: 5000 });
}

/** Selects `path` as the window's selection, so the File panel previews it. */
export function selectInFilePanel(k, path) {
  return k.exec((p) => {
    const host = window.__KORVEL_PLUGIN_HOST__;
    const pane = host.core().inspectorExplorerPane;
    host.events.emit('core.selection.changed', { paneId: pane ? pane.id : 'none', paths: [p] });
  }, path);
}

/** The shown pane's folder and row names, and whether its listing is still pending. */
export const pane = (k) =>
  k.exec(() => {
    const p = document.querySelector('[data-testid="explorer-pane"]');
    return {
      path: p?.getAttribute('data-path') ?? null,
      names: [...(p?.querySelectorAll('[data-testid="file-row"]') ?? [])].map((r) => r.getAttribute('data-path').split('/').pop()),
      pending: p?.querySelector('[data-testid="file-list"]')?.getAttribute('data-pending') === 'true',
    };
  });

/** Waits until the pane's listing has settled and `pred` holds for it. */
export const waitForPane = (k, pred, what) => until(what, async () => {
  const s = await pane(k);
  return !s.pending && pred(s) ? s : null;
});

/** A press at `from`, `steps` moves to `to` one frame apart, and the release there. */
export async function drag(k, from, to, steps = 12) {
  await k.exec(
    async (from, to, steps) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const fire = (type, x, y, target) =>
        (target ?? document.elementFromPoint(x, y) ?? document).dispatchEvent(
          new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, view: window }),
        );
      fire('mousedown', from.x, from.y);
      await frame();
      for (let i = 1; i <= steps; i++) {
        fire('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps), document);
        await frame();
      }
      await frame();
      fire('mouseup', to.x, to.y, document);
      await frame();
    },
    from,
    to,
    steps,
  );
}

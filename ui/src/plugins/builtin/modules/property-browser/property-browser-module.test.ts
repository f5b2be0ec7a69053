import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import { registerCoreComposition } from '../../../../routes/core-composition';
import { registerFeatureWindowHosts } from '../../../../routes/window-hosts';
import { resetPluginStorageForTests } from '$plugins/host/storage';
import PropertyBrowserModule from './PropertyBrowserTestHost.svelte';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

const STATE = '/h/.korvel/state/plugin-data.json';
let native: FakeNative;

const member = (path: string, extra: Record<string, unknown>) => ({
  path,
  workspaceId: 'ws-1',
  fileId: `id-${path}`,
  workspaceRootPath: '/w',
  workspaceDisplayName: 'Work',
  isDir: false,
  available: true,
  tags: [],
  rating: null,
  calendar: null,
  ...extra,
});

// What the pages hand the window's services before the shell is mounted.
beforeAll(registerFeatureWindowHosts);
beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  resetPluginStorageForTests();
  resetCoreForTests();
  initializeCore();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  native.uninstall();
  resetCoreForTests();
  vi.restoreAllMocks();
});

async function settle() {
  await tick();
  await flush(10);
  await tick();
}

const groupLabels = (root: HTMLElement) => [...root.querySelectorAll('[data-nav-group] > button')].map((b) => b.getAttribute('aria-label'));

describe('the Property Browser module', () => {
  it('rolls relative calendar groups over at local midnight without user action', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2026, 2, 18, 23, 59, 50));
    native.files.set(STATE, {
      'korvel.module.property-browser:preferences': { activeTab: 'calendar', calendarGrouping: 'relative', expanded: {} },
    });
    native.on('get_property_browser_projection_cmd', () => ({
      files: [member('/w/plan.md', { calendar: { start: new Date(2026, 2, 19, 9).getTime(), end: null, includeTime: true } })],
      tagsByPath: {},
      options: [],
      optionLabels: [],
    }));
    const { container } = render(PropertyBrowserModule, { props: {} });
    await settle();
    expect(container.querySelector('[data-testid="property-browser"]')?.getAttribute('data-ready')).toBe('true');
    expect(groupLabels(container)).toEqual(['Next 7 days, collapsed']);

    await vi.advanceTimersByTimeAsync(10_000 + 20);
    await settle();
    expect(groupLabels(container)).toEqual(['Today, collapsed']);
  });

  it('shows the tab empty state, keeps defaults after a failed load, and stores tab changes', async () => {
    native.on('get_property_browser_projection_cmd', () => {
      throw 'Workspace access is unavailable until Ready';
    });
    native.files.set(STATE, { 'korvel.module.property-browser:preferences': { activeTab: 'nonsense', expanded: { tags: ['tag:gone'] } } });
    const { container, getByText } = render(PropertyBrowserModule, { props: {} });
    await settle();
    expect(container.querySelector('[data-testid="property-browser"]')?.getAttribute('data-ready')).toBe('true');
    expect(getByText('No tags')).toBeTruthy();
    // The stale expansion was dropped when the module opened.
    const stored = () =>
      [...native.stores.values()].find((s) => s.path === STATE)?.entries['korvel.module.property-browser:preferences'] as Record<
        string,
        unknown
      >;
    expect(stored()).toMatchObject({ activeTab: 'tags', calendarGrouping: 'relative', expanded: { tags: [] } });

    await fireEvent.click(container.querySelector('[data-property-browser-tab="ratings"]')!);
    await settle();
    expect(getByText('No rated items')).toBeTruthy();
    expect(stored()).toMatchObject({ activeTab: 'ratings' });
    // Only the active tab shows its label.
    expect([...container.querySelectorAll('[role="tab"]')].map((t) => t.textContent?.trim())).toEqual(['', 'Ratings', '']);
  });
});

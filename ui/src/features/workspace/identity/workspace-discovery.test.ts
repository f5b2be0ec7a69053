import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { getModalManager } from 'ostrelan-ui';
import OverlayRoot from 'ostrelan-ui/test/OverlayRoot.svelte';
import { dispatchLocal } from '$framework';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import {
  WORKSPACE_DISCOVERY_PROGRESS_EVENT,
  refreshWorkspacesUnderHome,
  showDiscoveryProgress,
  type WorkspaceDiscoveryHost,
} from './workspace-discovery';

function host(result: string[] | string, pane = true) {
  const order: string[] = [];
  const h = {
    hasPane: () => pane,
    newScanId: () => 'scan-1',
    showProgress: vi.fn(() => {
      order.push('open');
      return () => order.push('close');
    }),
    mergeDiscoveredPaths: vi.fn(async (paths: string[]) => {
      order.push(`merge:${paths.join(',')}`);
    }),
    alert: vi.fn(async (o: { title: string; message: string }) => {
      order.push(`alert:${o.title}:${o.message}`);
    }),
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      order.push(`${cmd}:${String(args.scanId)}`);
      if (typeof result === 'string') throw result;
      return result;
    }),
  };
  return { h: h as typeof h & WorkspaceDiscoveryHost, order };
}

describe('refreshWorkspacesUnderHome', () => {
  it.each([
    ['merges the found paths', ['/h/a', '/h/b'], true, ['open', 'discover_workspaces_under_home_cmd:scan-1', 'merge:/h/a,/h/b', 'close']],
    ['is silent when cancelled', 'cancelled', false, ['open', 'discover_workspaces_under_home_cmd:scan-1', 'close']],
    [
      'shows another failure after the dialog closed',
      'Permission denied',
      false,
      ['open', 'discover_workspaces_under_home_cmd:scan-1', 'close', 'alert:Refresh Workspaces Failed:Permission denied'],
    ],
  ])('%s', async (_, result, ok, order) => {
    const { h, order: seen } = host(result);
    await expect(refreshWorkspacesUnderHome(h)).resolves.toBe(ok);
    expect(seen).toEqual(order);
  });

  it('does nothing without a pane', async () => {
    const { h, order } = host(['/h/a'], false);
    await expect(refreshWorkspacesUnderHome(h)).resolves.toBe(false);
    expect(order).toEqual([]);
  });
});

describe('discovery progress dialog', () => {
  let native: FakeNative;
  beforeEach(() => {
    native = new FakeNative().install();
    native.on('cancel_folder_scan_cmd', () => null);
    render(OverlayRoot, {});
  });
  afterEach(() => {
    getModalManager().closeAll();
    cleanup();
    native.uninstall();
  });

  const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim();

  it('shows only its own scan, cancels it once, and closes', async () => {
    const close = showDiscoveryProgress('scan-1');
    await tick();
    await flush();
    expect(document.querySelector('[data-testid="workspace-discovery-dialog"]')?.textContent).toContain('Searching for Workspaces');
    expect(text('discovery-scanned')).toBe('0');

    dispatchLocal(WORKSPACE_DISCOVERY_PROGRESS_EVENT, {
      scanId: 'scan-1',
      scannedDirs: 12345,
      foundWorkspaces: 3,
      currentPath: '/h/Projects/x',
    });
    dispatchLocal(WORKSPACE_DISCOVERY_PROGRESS_EVENT, { scanId: 'other', scannedDirs: 9, foundWorkspaces: 9, currentPath: '/elsewhere' });
    await tick();
    expect(text('discovery-scanned')).toBe((12345).toLocaleString());
    expect(text('discovery-found')).toBe('3');
    const dialog = document.querySelector('[data-testid="workspace-discovery-dialog"]')!;
    expect(dialog.textContent).toContain('/h/Projects/x');
    expect(dialog.textContent).not.toContain('/elsewhere');
    expect(dialog.textContent).toContain('Searching your home folder...');

    const cancel = [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Cancel')!;
    await fireEvent.click(cancel);
    await fireEvent.click(cancel);
    await flush();
    expect(native.callsOf('cancel_folder_scan_cmd').map((c) => c.args)).toEqual([{ scanId: 'scan-1' }]);
    expect(cancel.disabled).toBe(true);
    expect(dialog.textContent).toContain('Cancelling...');

    close();
    await tick();
    expect(document.querySelector('[data-testid="workspace-discovery-dialog"]')).toBeNull();
    expect(getModalManager().stack).toHaveLength(0);
  });
});

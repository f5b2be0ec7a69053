import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { FakeNative } from '$app_core/testing/fake-native';
import DebugInfoSection from './DebugInfoSection.svelte';

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
});
afterEach(() => {
  cleanup();
  native.uninstall();
});

const db = (name: string, tables: Array<[string, number | null, string | null]>, error: string | null = null) => ({
  name,
  path: `/h/.korvel/data/${name.split(' ')[0]}`,
  exists: true,
  sizeBytes: 4096,
  tables: tables.map(([n, c, e]) => ({ name: n, rowCount: c, error: e })),
  error,
});

function info(appTables: Array<[string, number | null, string | null]>) {
  return {
    runtime: {
      appVersion: '1.0.0',
      frameworkVersion: 'gtk 4.8 webkitgtk 2.50',
      os: 'linux',
      arch: 'x86_64',
      family: 'unix',
      korvelHome: '/h/.korvel',
      configPath: null,
      stateDir: null,
      dataDir: null,
      pluginsDir: null,
      appDbPath: null,
      themesDir: null,
      appCacheDir: null,
      legacyAppDataDir: null,
    },
    startup: { state: 'ready' },
    migrationDiagnostics: [],
    appDbs: [
      db('app.db (~/.korvel/data/)', appTables),
      { ...db('plugins.db (~/.korvel/data/)', []), error: 'Failed to prepare sqlite_master query: file is not a database' },
    ],
    caches: {
      thumbnailCache: { path: '/c/artifact-cache', exists: false, sizeBytes: 0, fileCount: 0, error: null },
      appCacheDir: { path: '/c', exists: true, sizeBytes: 2048, fileCount: 2, error: null },
    },
    workspaces: [],
  };
}

describe('Debug Info section', () => {
  it('shows the snapshot, reads it again on Refresh, and shows a failure', async () => {
    let calls = 0;
    native.on('get_debug_info_cmd', () => {
      calls += 1;
      if (calls === 3) throw 'Debug info task join error: boom';
      return info(
        calls === 1
          ? [['layouts', 2, null]]
          : [
              ['layouts', 5, null],
              ['locked', null, 'database is locked'],
            ],
      );
    });
    render(DebugInfoSection);
    await waitFor(() => expect(document.querySelector('[data-debug-table="layouts"]')?.textContent).toContain('2'));
    expect(screen.getByText('Failed to prepare sqlite_master query: file is not a database')).toBeTruthy();
    expect(document.querySelector('[data-debug-runtime="configPath"]')?.textContent).toContain('unavailable');
    expect(screen.getByText('No registered Workspace Folders.')).toBeTruthy();
    await fireEvent.click(screen.getByText('Refresh'));
    await waitFor(() => expect(document.querySelector('[data-debug-table="layouts"]')?.textContent).toContain('5'));
    expect(document.querySelector('[data-debug-table="locked"]')?.textContent).toContain('database is locked');
    await fireEvent.click(screen.getByText('Refresh'));
    await waitFor(() => expect(document.querySelector('[data-debug-info-error]')?.textContent).toBe('Debug info task join error: boom'));
  });
});

import { describe, expect, it, vi } from 'vitest';
import { cleanupQuestion, cleanupReport, countPhrase, runWorkspaceCleanup, type WorkspaceCleanupHost } from './workspace-cleanup';

function host(answers: Record<string, unknown>, confirmed = true) {
  const alerts: Array<{ title: string; message: string }> = [];
  const h: WorkspaceCleanupHost = {
    invoke: vi.fn(async (cmd: string) => {
      const a = answers[cmd];
      if (a instanceof Error) throw a;
      return a;
    }) as never,
    confirm: vi.fn(async () => confirmed),
    alert: async (o) => void alerts.push(o),
    refreshSummaries: vi.fn(async () => []),
  };
  return { h, alerts };
}

describe('missing workspace cleanup', () => {
  it.each([
    [0, 'bundle', '0 bundles'],
    [1, 'bundle', '1 bundle'],
    [2, 'stale registry record', '2 stale registry records'],
  ])('count phrase %i %s', (n, word, text) => expect(countPhrase(n, word)).toBe(text));

  it('asks about one workspace in the singular, in three paragraphs', () => {
    expect(cleanupQuestion({ candidateCount: 1, trashBundleCount: 0, registryOnlyCount: 1 })).toBe(
      'Korvel found 1 workspace to clean up.\n\n0 bundles will be moved to Trash. 1 stale registry record will be removed because no canonical bundle can be safely deleted.\n\nThis includes missing roots and bundles with a missing schema, missing database, or database error.',
    );
  });

  it('stops with a notice when nothing needs cleaning', async () => {
    const { h, alerts } = host({ preview_missing_workspace_cleanup_cmd: { candidateCount: 0, trashBundleCount: 0, registryOnlyCount: 0 } });
    expect(await runWorkspaceCleanup(h)).toBe(false);
    expect(alerts).toEqual([
      { title: 'No workspaces need cleanup', message: 'All registered Workspace Folders have available roots and healthy bundles.' },
    ]);
    expect(h.confirm).not.toHaveBeenCalled();
  });

  it('cleans up after the confirmation, refreshes the summaries and reports failures line by line', async () => {
    const { h, alerts } = host({
      preview_missing_workspace_cleanup_cmd: { candidateCount: 3, trashBundleCount: 1, registryOnlyCount: 2 },
      cleanup_missing_workspaces_cmd: {
        removedCount: 2,
        trashedBundleCount: 1,
        registryOnlyCount: 1,
        failures: [{ rootPath: '/gone', error: 'busy' }],
      },
    });
    expect(await runWorkspaceCleanup(h)).toBe(true);
    expect(h.refreshSummaries).toHaveBeenCalledTimes(1);
    expect(alerts).toEqual([
      {
        title: 'Workspaces cleanup completed with errors',
        message:
          '2 workspaces removed: 1 bundle moved to Trash and 1 registry record removed.\n\n1 failure retained in the registry:\n/gone: busy',
      },
    ]);
    expect(cleanupReport({ removedCount: 1, trashedBundleCount: 0, registryOnlyCount: 1, failures: [] }).title).toBe(
      'Workspaces cleanup complete',
    );
  });

  it('does nothing when refused and reports a failing command with its text', async () => {
    const refused = host(
      { preview_missing_workspace_cleanup_cmd: { candidateCount: 1, trashBundleCount: 1, registryOnlyCount: 0 } },
      false,
    );
    expect(await runWorkspaceCleanup(refused.h)).toBe(false);
    expect(refused.h.invoke).toHaveBeenCalledTimes(1);
    const failing = host({ preview_missing_workspace_cleanup_cmd: new Error('invalid profile store: locked') });
    await runWorkspaceCleanup(failing.h);
    expect(failing.alerts).toEqual([{ title: 'Workspaces cleanup failed', message: 'invalid profile store: locked' }]);
  });
});

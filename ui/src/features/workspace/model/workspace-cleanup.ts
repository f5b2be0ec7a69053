// "Clean up missing Workspaces": the preview, the danger confirmation with its counts, the cleanup, and
// the report of what was removed and what stayed in the registry.
import { errorText } from '$framework/errors';
import { workspaceClient } from './workspace-client';

export interface WorkspaceCleanupPreview {
  candidateCount: number;
  trashBundleCount: number;
  registryOnlyCount: number;
}

export interface WorkspaceCleanupResult {
  removedCount: number;
  trashedBundleCount: number;
  registryOnlyCount: number;
  failures: Array<{ rootPath: string; error: string }>;
}

export interface WorkspaceCleanupHost {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  confirm(o: { title: string; message: string; confirmLabel: string; cancelLabel: string; danger: boolean }): Promise<boolean>;
  alert(o: { title: string; message: string }): Promise<void>;
  refreshSummaries(): Promise<unknown>;
}

/** The number, a blank and the word, with "s" unless the number is 1. */
export function countPhrase(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export const previewMissingWorkspaceCleanup = (host: Pick<WorkspaceCleanupHost, 'invoke'>) =>
  workspaceClient(host).previewMissingCleanup<WorkspaceCleanupPreview>();
export const cleanupMissingWorkspaces = (host: Pick<WorkspaceCleanupHost, 'invoke'>) =>
  workspaceClient(host).cleanupMissing<WorkspaceCleanupResult>();

export function cleanupQuestion(p: WorkspaceCleanupPreview): string {
  return [
    `Korvel found ${countPhrase(p.candidateCount, 'workspace')} to clean up.`,
    `${countPhrase(p.trashBundleCount, 'bundle')} will be moved to Trash. ${countPhrase(p.registryOnlyCount, 'stale registry record')} will be removed because no canonical bundle can be safely deleted.`,
    'This includes missing roots and bundles with a missing schema, missing database, or database error.',
  ].join('\n\n');
}

export function cleanupReport(r: WorkspaceCleanupResult): { title: string; message: string } {
  const failures = Array.isArray(r.failures) ? r.failures : [];
  let message = `${countPhrase(r.removedCount, 'workspace')} removed: ${countPhrase(r.trashedBundleCount, 'bundle')} moved to Trash and ${countPhrase(r.registryOnlyCount, 'registry record')} removed.`;
  if (failures.length)
    message += `\n\n${countPhrase(failures.length, 'failure')} retained in the registry:\n${failures.map((f) => `${f.rootPath}: ${f.error}`).join('\n')}`;
  return { title: failures.length ? 'Workspaces cleanup completed with errors' : 'Workspaces cleanup complete', message };
}

/** The whole flow; answers true when a cleanup ran. */
export async function runWorkspaceCleanup(host: WorkspaceCleanupHost): Promise<boolean> {
  try {
    const preview = await previewMissingWorkspaceCleanup(host);
    if (!preview || preview.candidateCount <= 0) {
      await host.alert({
        title: 'No workspaces need cleanup',
        message: 'All registered Workspace Folders have available roots and healthy bundles.',
      });
      return false;
    }
    const ok = await host.confirm({
      title: 'Clean Up Missing Workspaces?',
      message: cleanupQuestion(preview),
      confirmLabel: 'Clean Up Workspaces',
      cancelLabel: 'Cancel',
      danger: true,
    });
    if (!ok) return false;
    const result = await cleanupMissingWorkspaces(host);
    await host.refreshSummaries();
    await host.alert(cleanupReport(result));
    return true;
  } catch (err) {
    await host.alert({ title: 'Workspaces cleanup failed', message: errorText(err) });
    return false;
  }
}

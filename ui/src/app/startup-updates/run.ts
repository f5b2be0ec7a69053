// The interface side of the start-up exchange: the native start-up runs first, then every interface
// job the log does not record yet, whose ids are then recorded.
import { invoke } from '$framework';
import { frontendStartupUpdates, type StartupUpdateJob } from './jobs';

export interface StartupUpdatesResult {
  completedJobIds: string[];
  /** What the native start-up did to the user's data that the user must hear of (sent once). */
  notices?: string[];
}

/** Resolves with the native start-up's notices for the user (usually none). */
export async function runStartupUpdates(jobs: readonly StartupUpdateJob[] = frontendStartupUpdates): Promise<string[]> {
  const result = await invoke<StartupUpdatesResult>('run_startup_updates_cmd');
  const notices = Array.isArray(result?.notices) ? result.notices.filter((n) => typeof n === 'string') : [];
  const done = new Set(result?.completedJobIds ?? []);
  const ran: string[] = [];
  for (const job of jobs) {
    if (done.has(job.id)) continue;
    await job.run();
    ran.push(job.id);
  }
  if (ran.length > 0) await invoke('record_completed_startup_updates_cmd', { jobIds: ran });
  return notices;
}

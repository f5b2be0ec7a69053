// The interface side of the start-up exchange: the native start-up runs first, then every interface
// job the log does not record yet, whose ids are then recorded.
import { invoke } from '$framework';
import { frontendStartupUpdates, type StartupUpdateJob } from './jobs';

export interface StartupUpdatesResult {
  completedJobIds: string[];
}

export async function runStartupUpdates(jobs: readonly StartupUpdateJob[] = frontendStartupUpdates): Promise<void> {
  const result = await invoke<StartupUpdatesResult>('run_startup_updates_cmd');
  const done = new Set(result?.completedJobIds ?? []);
  const ran: string[] = [];
  for (const job of jobs) {
    if (done.has(job.id)) continue;
    await job.run();
    ran.push(job.id);
  }
  if (ran.length > 0) await invoke('record_completed_startup_updates_cmd', { jobIds: ran });
}

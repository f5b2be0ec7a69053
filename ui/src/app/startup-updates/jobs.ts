// One-time start-up jobs of the interface (rewrites of the session record, for instance). Each id is
// recorded in the native start-up log and never runs again. A new job is one more entry here.

export interface StartupUpdateJob {
  id: string;
  run(): Promise<void>;
}

export const frontendStartupUpdates: StartupUpdateJob[] = [];

// The main window's one-shot launch gates, in their order of priority: the Full Disk Access reminder
// (macOS only: the command says whether this is macOS, so on Linux it never shows), the release notes
// of a newly installed version, then the first-run welcome tutorial once no dialog is open.

export interface LaunchGateHost {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  showFullDiskAccessReminder(): boolean;
  openFullDiskAccessDialog(): Promise<unknown>;
  maybeAutoOpenWhatsNew(): Promise<unknown>;
  hasOpenModal(): boolean;
  tutorials: {
    readonly open: boolean;
    isCompleted(id: string): boolean;
    start(id: string): boolean;
  };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
export const MODAL_WAIT_STEP_MS = 100;
export const MODAL_WAIT_LIMIT_MS = 60_000;

export async function runFullDiskAccessGate(host: LaunchGateHost): Promise<void> {
  try {
    if ((await host.invoke<boolean>('is_macos_cmd')) !== true) return;
    if (!host.showFullDiskAccessReminder()) return;
    const status = await host.invoke<{ granted?: boolean }>('get_full_disk_access_status_cmd');
    if (status?.granted) return;
    await host.openFullDiskAccessDialog();
  } catch {
    // the reminder is optional
  }
}

export async function runWhatsNewGate(host: LaunchGateHost): Promise<void> {
  try {
    await host.maybeAutoOpenWhatsNew();
  } catch {
    // release notes that cannot be shown show nothing
  }
}

export async function runWelcomeGate(host: LaunchGateHost, now: () => number = Date.now): Promise<void> {
  if (host.tutorials.isCompleted('welcome')) return;
  const until = now() + MODAL_WAIT_LIMIT_MS;
  while (host.hasOpenModal() && now() < until) await sleep(MODAL_WAIT_STEP_MS);
  if (host.tutorials.isCompleted('welcome') || host.tutorials.open) return;
  host.tutorials.start('welcome');
}

export async function runLaunchGates(host: LaunchGateHost): Promise<void> {
  await runFullDiskAccessGate(host);
  await runWhatsNewGate(host);
  await runWelcomeGate(host);
}

// A capture that the browser extension saved and asked to show: the capture host leaves it with the
// native half, and the main window takes it when its shell is ready and whenever it gains the focus.
import { invoke } from '$framework';

export interface PendingCaptureOpen {
  folderId: string;
  memberId: string;
  path: string;
}

/** What showing a capture needs of the window. */
export interface CaptureOpenHost {
  canConsume(): boolean;
  take(): Promise<PendingCaptureOpen | null>;
  /** The folder shown in the active explorer pane. */
  navigateActivePane(path: string): Promise<unknown>;
  /** The file's tab, brought to the front when it has one; never replacing the active tab. */
  openPageTab(open: PendingCaptureOpen, workspaceRoot: string): Promise<unknown>;
}

const parentOf = (path: string): string => path.replace(/\/[^/]*$/, '') || '/';

export async function consumePendingCaptureOpenWith(host: CaptureOpenHost): Promise<void> {
  if (!host.canConsume()) return;
  let open: PendingCaptureOpen | null;
  try {
    open = await host.take();
  } catch {
    return;
  }
  if (!open || !open.path || !open.folderId) return;
  try {
    if (!open.memberId) await host.navigateActivePane(open.path);
    else await host.openPageTab(open, parentOf(open.path));
  } catch (e) {
    console.error('The captured page could not be shown', e);
  }
}

async function coreHost(): Promise<CaptureOpenHost> {
  const { getCore } = await import('$app_core/core/core.svelte');
  const core = getCore();
  return {
    canConsume: () => core.isMainShell && !core.startupError && core.isReady,
    take: () => invoke<PendingCaptureOpen | null>('take_pending_capture_open_cmd'),
    navigateActivePane: async (path) => {
      const pane = core.activePane as unknown as { navigation?: { navigateTo(p: string): Promise<unknown> } } | null;
      if (pane?.navigation) return pane.navigation.navigateTo(path);
      return core.openExternalLocation(path);
    },
    openPageTab: (open) => core.center.controller.openModule('page-tab', { subjectPath: open.path }, { skipReplacement: true }),
  };
}

let running: Promise<void> | null = null;

export function consumePendingCaptureOpen(): Promise<void> {
  const next = (running ?? Promise.resolve()).then(async () => consumePendingCaptureOpenWith(await coreHost())).catch(() => {});
  running = next.finally(() => {
    if (running === next) running = null;
  });
  return next;
}

/** Takes the pending capture now and each time the window gains the focus. */
export function startCaptureOpenIntake(): () => void {
  const onFocus = () => void consumePendingCaptureOpen();
  window.addEventListener('focus', onFocus);
  void consumePendingCaptureOpen();
  return () => window.removeEventListener('focus', onFocus);
}

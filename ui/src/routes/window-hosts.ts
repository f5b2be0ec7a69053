// The features' window hosts and intakes, handed to the shell before it is mounted. Each host's code is
// a module of its own, loaded when the shell first mounts it.
import { registerWindowHosts } from '$app_core/shell/window-hosts';

export function registerFeatureWindowHosts(): void {
  registerWindowHosts({
    helpModeHost: () => import('$features/help/HelpModeHost.svelte'),
    audioWidget: () => import('$features/audio/AudioWidget.svelte'),
    timeStopwatchToastHost: () => import('$features/workspace/time/TimeStopwatchToastHost.svelte'),
    editPropertyPopoverContent: () => import('$features/workspace/ui/edit-property/EditPropertyPopoverContent.svelte'),
    launchGates: () => import('$features/tutorials/LaunchGates.svelte'),
    intakes: [
      // Files handed over by the system open here (now, on "os-open" and when the window gains focus).
      () => import('$features/navigator/os-open').then((m) => m.startOsOpenIntake()),
      // A page the browser extension captured and asked to show (now and when the window gains focus).
      () => import('$features/workspace/capture/capture-open').then((m) => m.startCaptureOpenIntake()),
    ],
  });
}

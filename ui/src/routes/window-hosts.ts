// The features' window hosts and intakes, handed to the shell before it is mounted, and what the lower
// layers take from the layers above them: the plugin host's features and the web browser's opener of
// links. Each piece's code is a module of its own, loaded when it is first used.
import { registerWindowHosts } from '$app_core/shell/window-hosts';
import { registerHostFeatures } from '$plugins/host/host-features';
import { registerUserUrlOpener } from '$features/workspace/ui/editors/shared/open-link';
import { workspaceClient } from '$features/workspace/model/workspace-client';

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
  registerHostFeatures({
    pickFolder: (options) => import('$features/explorer/browser/folder-picker').then((m) => m.pickFolder(options)),
    openFileByPreference: (file, openFullscreen) =>
      import('$features/explorer/commands/open-file').then((m) => m.openFileByPreference(file as never, openFullscreen)),
    workspaceClient: () => workspaceClient(),
  });
  // URL cells open their links in the web browser.
  registerUserUrlOpener((text) => import('$plugins/builtin/modules/web-browser/web-browser-open').then((m) => m.openUserAuthoredUrl(text)));
}

// The features' window hosts and intakes, handed to the shell before it is mounted. Each host's code is
// a module of its own, loaded when the shell first mounts it. With them go the pieces of the plugin host
// and the features that the lower layers call: the module registry (the docks), the workspace client (the
// session's known list, the workspace tag index, the folder presentation index, the plugin host's
// Workspace Folder section), the help spots' attachment (the docks' tab bars, the preview toolbar), what
// the end-to-end test hooks open, the plugin host's folder picker and open action, and the web browser's
// opener of links.
import { registerModuleRegistry } from '$app_core/modules/module-registry.svelte';
import { registerWindowHosts } from '$app_core/shell/window-hosts';
import { registerHelpSpots } from '$app_core/shell/help-spots';
import { registerWorkspaceReads } from '$app_core/folder-store/workspace-reads';
import { registerE2ePieces } from '$app_core/testing/e2e-pieces';
import { helpById } from '$features/help/help-spots';
import { registerUserUrlOpener } from '$features/workspace/ui/editors/shared/open-link';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import { getModuleRegistry } from '$plugins/host/module-registry.svelte';
import { registerHostFeatures } from '$plugins/host/host-features';

export function registerFeatureWindowHosts(): void {
  registerModuleRegistry(getModuleRegistry());
  registerWorkspaceReads(workspaceClient());
  registerHelpSpots(helpById);
  registerE2ePieces({
    layoutIdentityMenuItem: () =>
      import('$features/explorer/center/layouts/layout-identity-menu').then((m) => m.buildLayoutIdentityMenuItem),
  });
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

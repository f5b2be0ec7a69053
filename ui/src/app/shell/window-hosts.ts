// The hosts that features draw into every window (help mode, the audio player, the stopwatch cards,
// the launch gates, the Edit Property popover's content) and the intakes of what the system hands the
// main window (files to open, captured pages). The shell mounts and starts them; their code lives in the
// features, so the pages register them here before the shell is mounted.
import type { AnyComponent } from '$shared/ui/lazy-component';
import { registrationSlot } from '$shared/utils/registration-slot';

/** A host's code, loaded when the shell first mounts it. */
export type HostLoader = () => Promise<{ default: AnyComponent }>;

export interface WindowHosts {
  helpModeHost: HostLoader;
  audioWidget: HostLoader;
  timeStopwatchToastHost: HostLoader;
  editPropertyPopoverContent: HostLoader;
  launchGates: HostLoader;
  /** Started in this order once the main window is ready; each resolves to its stop. */
  intakes: Array<() => Promise<() => void>>;
}

const slot = registrationSlot<WindowHosts>('The window hosts are not registered');

export const registerWindowHosts = slot.set;

/** The registered hosts (the shell reads them when it is created). */
export const windowHosts = slot.get;

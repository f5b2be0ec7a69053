// Before a main window closes, everything that must not be lost is finished: each finaliser runs in
// the order it was registered, and when one refuses (or fails) the window stays open.
import { getCurrentWindow } from '$framework';

export type CloseFinalizer = () => Promise<boolean>;

const finalizers: Array<{ name: string; run: CloseFinalizer }> = [];

/** Adds a finaliser; returns the function that removes it. */
export function registerCloseFinalizer(name: string, run: CloseFinalizer): () => void {
  const entry = { name, run };
  finalizers.push(entry);
  return () => {
    const i = finalizers.indexOf(entry);
    if (i >= 0) finalizers.splice(i, 1);
  };
}

/** True when every finaliser agreed to the close. */
export async function runCloseFinalizers(): Promise<boolean> {
  for (const f of [...finalizers]) {
    try {
      if (!(await f.run())) return false;
    } catch (err) {
      console.error(`Closing was stopped: ${f.name} failed`, err);
      return false;
    }
  }
  return true;
}

/** Intercepts the window's close requests; resolves to the unsubscribe function. */
export function installCloseGuard(): Promise<() => void> {
  // A close asked for while one is being handled (a dialog of it may be open) is ignored.
  let handling = false;
  return getCurrentWindow().onCloseRequested(async (event) => {
    if (handling) {
      event.preventDefault();
      return;
    }
    handling = true;
    try {
      if (!(await runCloseFinalizers())) event.preventDefault();
    } finally {
      handling = false;
    }
  });
}

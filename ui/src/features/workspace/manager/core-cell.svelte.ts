// The window's Core as the workspace managers' host reaches it: loaded lazily (the Core imports the
// panes, which own managers), and held as reactive state so that what read it before it was loaded
// (the known Workspace Folders, the global tags) is read again once it is.
let current = $state.raw<unknown>(null);

export const coreCell = {
  get: <T>(): T | null => current as T | null,
  set: (core: unknown): void => {
    current = core;
  },
};

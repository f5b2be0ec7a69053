// Where a new explorer tab starts, first rule that applies: the explicit path; with the new-tab
// behaviour "duplicate", the folder of the explorer that was active before; the configured default
// directory; the home folder; none. The last visited folder is never used.

export interface NewTabStartInput {
  explicitPath?: string;
  newTabBehavior?: string;
  activeExplorerPath?: string;
  defaultNewTabDir?: string;
  homePath?: string;
}

export function resolveNewTabStartPath(input: NewTabStartInput): string | undefined {
  if (input.explicitPath) return input.explicitPath;
  if (input.newTabBehavior === 'duplicate' && input.activeExplorerPath) return input.activeExplorerPath;
  const dir = (input.defaultNewTabDir ?? '').trim();
  if (dir !== '') return dir;
  if (input.homePath) return input.homePath;
  return undefined;
}

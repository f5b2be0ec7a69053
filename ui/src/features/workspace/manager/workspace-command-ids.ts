// The ids of the workspace commands, which the built-in workspace commands register and the window's
// own controls (the navigator's refresh) run.
export const REFRESH_WORKSPACES_COMMAND_ID = 'core.collection.refreshWorkspaces';
export const OPEN_PAGE_COMMAND_ID = 'core.workspace.openPage';

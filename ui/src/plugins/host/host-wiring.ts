// Connects the plugin host to this window's Core: docks and centre tabs, the theme preferences, the
// preferences plugins may read, and the preview interface's openers.
import { getCore } from '$app_core/core/core.svelte';
import { getEventManager } from '$app_core/events/event-manager';
import { getCommandManager } from '$app_core/core/managers';
import type { CommandProvider as AppCommandProvider } from '$app_core/commands/types';
import { applyConfiguredTheme } from '$app_core/shell/theme';
import { fileNoteDocuments } from './file-note-documents';
import { getMetadataRegistry } from './metadata-registry';
import { createMetadataAPI, setPluginHostServices, type PluginHostServices } from './plugin-api';
import { matchesModuleType, type PluginManager } from './plugin-manager';
import { setThemeHostHooks } from './themes';
import { releaseDirectoryWatches } from './sections';
import { setWorkspaceFolderHost, type KnownFolderSources } from './workspace-folders';
import { runPanePageAction } from './workspace-page-action';
import type { PluginAPI } from './types';

let wired = false;

export function wirePluginHost(manager: PluginManager): void {
  if (wired) return;
  wired = true;
  const core = () => getCore();

  getMetadataRegistry().apiFactory = ({ pluginId, databaseSchema, pluginApi, targetPath }) =>
    createMetadataAPI(pluginId, { databaseSchema: databaseSchema as never, baseAPI: pluginApi as PluginAPI | undefined, targetPath });

  manager.host = {
    preloadIcons: async (ids) => (await import('ostrelan-ui/icons')).preloadPluginIcons(ids),
    moduleTargets(providerId) {
      const c = core();
      const panel = c.modules.findModulesByType(providerId).map((f) => ({ instance: f.instance, where: { panel: f.instance.id } }));
      const short = providerId.startsWith('korvel.module.') ? providerId.slice('korvel.module.'.length) : undefined;
      if (short) for (const f of c.modules.findModulesByType(short)) panel.push({ instance: f.instance, where: { panel: f.instance.id } });
      const tabs = c.tabsArray
        .filter((t) => t.moduleInstance && matchesModuleType(providerId, t.moduleInstance.type))
        .map((t) => ({ instance: t.moduleInstance!, where: { centerTab: t.id } }));
      return [...panel, ...tabs];
    },
    removeTarget(t) {
      if ('panel' in t.where) core().modules.removeModule(t.where.panel);
      else core().closeTab(t.where.centerTab);
    },
    scheduleLayoutSave: () => core().layouts.scheduleSave(),
    // Command providers of plugins go to this window's command manager.
    registerCommandProvider: (provider) => getCommandManager().registerProvider(provider as unknown as AppCommandProvider),
    unregisterCommandProvider: (id) => getCommandManager().unregisterProvider(id),
    releaseDirectoryWatches: (pluginId) => releaseDirectoryWatches(pluginId),
  };

  const services: Partial<PluginHostServices> = {
    appSetting(name) {
      const config = core().config as unknown as Record<string, unknown>;
      return config[name];
    },
    async openCenterModule(providerId, state, sourcePaneId) {
      const c = core();
      const sourceGroupId = sourcePaneId ? c.center.groupForExplorerPane(sourcePaneId)?.id : undefined;
      let outcome: string | undefined;
      const tab = await c.center.controller.openModule(providerId, state, {
        sourceGroupId,
        onOutcome: (o: unknown) => void (outcome = String(o)),
      });
      if (!tab.moduleInstance) throw new Error(`Center router returned a non-module tab for "${providerId}"`);
      return { status: outcome === 'focused' || outcome === 'replaced' ? outcome : 'created', moduleInstanceId: tab.moduleInstance.id };
    },
    async navigateTo(path) {
      await core().activePane?.navigation.navigateTo(path);
    },
    async openFullscreen(file) {
      await core().openPageTab({ subjectPath: file.path, subjectIsDir: file.is_dir === true, contentMode: 'file' });
    },
    getMetadata: (file) => getMetadataRegistry().extractMetadata(file),
    activePane: () => core().activePane,
    pane: (id) => core().findExplorerPaneById(id),
  };
  setPluginHostServices(services);

  // Known folders come from the window's state; the summaries are listed again when asked (once for a
  // burst of calls; a refresh writes the stored list only when it changed) or not listed yet.
  let knownInFlight: Promise<KnownFolderSources> | null = null;
  setWorkspaceFolderHost({
    knownFolders(fresh) {
      const state = core().state;
      if (!fresh && !knownInFlight && state.workspaceFolderSummaries.length)
        return Promise.resolve({ known: state.knownWorkspaces, summaries: state.workspaceFolderSummaries });
      knownInFlight ??= (async () => {
        const summaries = await state.refreshWorkspaceFolderSummaries();
        return { known: state.knownWorkspaces, summaries };
      })().finally(() => (knownInFlight = null));
      return knownInFlight;
    },
    hasPane: (id) => !!core().findExplorerPaneById(id),
    async openPage(open) {
      await core().openPageTab({
        subjectPath: open.path,
        subjectIsDir: open.isDir,
        contentMode: 'page',
        workspaceId: open.workspaceId,
        workspaceRootPath: open.rootPath,
        fileId: open.memberId,
        ...(open.sourcePaneId ? { originatingPaneId: open.sourcePaneId } : {}),
        ...(open.focusEditor ? { focusEditor: true } : {}),
      });
    },
    runPanePageAction: (paneId, entry, open) => runPanePageAction(core().findExplorerPaneById(paneId), entry, open),
  });

  setThemeHostHooks({
    selected: () => ({ light: core().config.lightTheme, dark: core().config.darkTheme }),
    async setSelected(mode, id) {
      if (mode === 'light') await core().config.setLightTheme(id);
      else await core().config.setDarkTheme(id);
    },
    reapply: () => applyConfiguredTheme(core().config),
  });

  // The window's plugin host as the end-to-end tests reach it (the event bus plugins see, the docks,
  // the plugin manager and the file note documents); plugins run in this page as trusted code
  // already, so it grants nothing new.
  Object.defineProperty(window, '__KORVEL_PLUGIN_HOST__', {
    value: Object.freeze({
      manager,
      events: getEventManager(),
      modules: () => core().modules,
      core,
      fileNotes: fileNoteDocuments,
    }),
    configurable: true,
  });
}

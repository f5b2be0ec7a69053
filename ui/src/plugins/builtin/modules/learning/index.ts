// The tutorials plugin ("Learning"): the tutorial catalog, the completion record, the host the steps
// run against, and the Learning panel from which tutorials start, resume and replay.
import { invoke } from '$framework';
import { SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin, PluginAPI } from '$plugins/host/types';
import { getCore } from '$app_core/core/core.svelte';
import { loadCompletionStore, type CompletionStorage } from '$features/tutorials/completion-store';
import { loadTutorialCatalog } from '$features/tutorials/tutorial-catalog';
import { createTutorialHost, windowDemoHost } from '$features/tutorials/tutorial-host';
import { setDemoWindowHost, WORKSPACES_DEMO_HANDLERS } from '$features/tutorials/demo-workspace';
import type { TutorialEventsAdapter } from '$features/tutorials/tutorial-manager.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const TUTORIALS_PLUGIN_ID = 'korvel.tutorials';
export const LEARNING_MODULE_ID = 'korvel.module.learning';

export const tutorialsPlugin: KorvelPlugin = {
  id: TUTORIALS_PLUGIN_ID,
  name: 'Learning',
  version: '1.0.0',
  providers: [
    {
      type: 'module',
      id: LEARNING_MODULE_ID,
      name: 'Learning',
      icon: SystemIcons.learn,
      defaultPosition: 'left',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
      component: lazyComponent(() => import('./LearningModule.svelte')),
    },
  ],
  async onActivate(api: PluginAPI) {
    const core = getCore();
    const manager = core.tutorials;
    const host = createTutorialHost(core as never);
    setDemoWindowHost(() => windowDemoHost(core as never, invoke));
    const store = await loadCompletionStore(api.storage as CompletionStorage);
    const events = api.events as { once(id: string, handler: (payload: unknown) => unknown): unknown };
    const adapter: TutorialEventsAdapter = { once: (event, handler) => events.once(event, handler) };
    manager.setCompletionStore(store);
    manager.setHost(host);
    manager.setEventsAdapter(adapter);
    manager.setCatalog(loadTutorialCatalog(WORKSPACES_DEMO_HANDLERS));
  },
  onDeactivate() {
    getCore().tutorials.setCatalog([]);
  },
};

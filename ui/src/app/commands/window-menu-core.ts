// This window's menu host, reading the window's commands, keys, docks and centre from its Core.
import { core } from '../core/core.svelte';
import { WindowMenuHost, type WindowMenuState } from './window-menu';

function menuState(): WindowMenuState {
  const main = core.isMainShell;
  const pane = core.commands.resolveCommandPane();
  const hasDocks = main && core.isReady;
  const visible = (side: 'left' | 'right' | 'bottom') => {
    if (!hasDocks) return false;
    try {
      return !core.modules.getPanel(side).collapsed;
    } catch {
      return false;
    }
  };
  return {
    hasExplorerFolder: !!pane?.navigation?.currentPath,
    hasActiveTab: main && core.isReady && !!core.activeTab,
    hasDocks,
    leftDockVisible: visible('left'),
    rightDockVisible: visible('right'),
    bottomDockVisible: visible('bottom'),
  };
}

// The bar has its own row above the page and takes the window's colours, which follow the theme.
function barStyle() {
  return {};
}

let host: WindowMenuHost | null = null;

export function getWindowMenuHost(): WindowMenuHost {
  if (!host)
    host = new WindowMenuHost({
      platform: () => core.shortcuts.platform,
      hasCommand: (id) => core.commands.hasCommand(id),
      isCommandEnabled: (id) => core.commands.isCommandEnabled(id, core.commands.resolveCommandPane()),
      accelerator: (id) => core.commands.getCommandAccelerator(id),
      execute: (id) => core.commands.execute(id),
      state: menuState,
      barStyle,
      subscribe: (sync) => {
        const nav = core.events.on('core.navigation.changed', () => sync());
        const settled = core.events.on('core.layout.settled', (p) => {
          if (p.reasons.includes('panel-structure')) sync();
        });
        const onFocus = () => sync();
        window.addEventListener('focus', onFocus);
        return [() => nav.unsubscribe(), () => settled.unsubscribe(), () => window.removeEventListener('focus', onFocus)];
      },
    });
  return host;
}

/** Builds and attaches the window menu (a call while one is being installed joins it). */
export function installWindowMenu(): Promise<void> {
  return getWindowMenuHost().install();
}

// The main window's key listener: every key press goes to the shortcut manager.
import type { ShortcutManager } from './shortcut-manager.svelte';

/** Listens on the window; returns the removal. The press is never stopped from reaching others. */
export function listenForShortcuts(manager: ShortcutManager, target: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    manager.handleKeyDown(event);
  };
  target.addEventListener('keydown', onKeyDown);
  return () => target.removeEventListener('keydown', onKeyDown);
}

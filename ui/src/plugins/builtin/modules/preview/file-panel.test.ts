import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import { registerCoreComposition } from '../../../../routes/core-composition';
import { registerFeatureWindowHosts } from '../../../../routes/window-hosts';
import { getEventManager } from '$app_core/events/event-manager';
import { registerBuiltinPlugins } from '$plugins/builtin/register-builtin';
import { getPluginManager } from '$plugins/host/plugin-manager';
import { componentReady } from '$shared/ui/lazy-component';
import { textPreviewPlugin } from '../../preview/text';
import { defaultPreviewPlugin } from '../../preview/default';
import { previewModulePlugin } from '.';
import FilePanel from './FilePanel.svelte';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

let native: FakeNative;
// What the pages hand the window's services before the shell is mounted.
beforeAll(registerFeatureWindowHosts);
beforeEach(async () => {
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  native.on('read_plugin_text_file_cmd', ({ path }) => {
    if (path === '/d/broken.txt') throw `File '/d/broken.txt' is not valid UTF-8: invalid utf-8 sequence at byte offset 0`;
    return { content: `contents of ${path}`, revision: 'r'.repeat(64) };
  });
  resetCoreForTests();
  initializeCore();
  getEventManager().init();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await registerBuiltinPlugins([textPreviewPlugin, defaultPreviewPlugin, previewModulePlugin], { wire: false });
});
afterEach(async () => {
  cleanup();
  for (const p of [previewModulePlugin, defaultPreviewPlugin, textPreviewPlugin]) {
    await getPluginManager().deactivate(p.id);
    getPluginManager().unregister(p.id);
  }
  native.uninstall();
  resetCoreForTests();
  vi.restoreAllMocks();
});

async function select(path: string | null) {
  getEventManager().emit('core.selection.changed', { paneId: 'pane-1', paths: path ? [path] : [] });
  await tick();
  await flush(5);
}

describe('the File panel', () => {
  it('chooses the preview by file kind', async () => {
    const { container } = render(FilePanel, { props: { pane: undefined } });
    expect(screen.getByText('No file selected')).toBeTruthy();

    await select('/d/notes.txt');
    expect(container.querySelector('[data-preview-provider]')?.getAttribute('data-preview-provider')).toBe('korvel.text.preview');
    // The text preview's code loads with its first use.
    await componentReady(textPreviewPlugin.providers[0].surface);
    await flush(5);
    expect(container.querySelector('[data-text-preview] .cm-content')?.textContent).toBe('contents of /d/notes.txt');

    await select('/d/main.rs');
    expect(container.querySelector('[data-text-preview] .cm-content')?.textContent).toBe('contents of /d/main.rs');

    // No preview of its own yet: the default preview's note, or the icon and "No preview available".
    await select('/d/report.pdf');
    expect(container.querySelector('[data-preview-provider]')?.getAttribute('data-preview-provider')).toBe('korvel.default.preview');
    expect(screen.getByText('Preview not available for this file type')).toBeTruthy();
    await select('/d/photo.png');
    expect(container.querySelector('[data-preview-provider]')).toBeNull();
    expect(screen.getByText('No preview available')).toBeTruthy();

    await select('/d/broken.txt');
    expect(screen.getByText('Failed to load file')).toBeTruthy();
    expect(screen.getByText(/is not valid UTF-8/)).toBeTruthy();

    await select(null);
    expect(screen.getByText('No file selected')).toBeTruthy();
  });

  it('follows only its own pane when it has one', async () => {
    render(FilePanel, { props: { pane: { id: 'pane-2' } as never } });
    await select('/d/notes.txt');
    expect(screen.getByText('No file selected')).toBeTruthy();
  });
});

// What the pages register at start for the layers below them reaches the real pieces above: the plugin
// host's folder picker, open action and workspace client, and the web browser's opener of URL cells.
import { describe, expect, it, vi } from 'vitest';

const pickFolder = vi.fn(async (_options: unknown) => '/picked');
const openFileByPreference = vi.fn(async (_file: unknown, _full?: unknown) => {});
const openUserAuthoredUrl = vi.fn(async (_text: string) => {});
vi.mock('$features/explorer/browser/folder-picker', () => ({ pickFolder }));
vi.mock('$features/explorer/commands/open-file', () => ({ openFileByPreference }));
vi.mock('$plugins/builtin/modules/web-browser/web-browser-open', () => ({ openUserAuthoredUrl }));

const { registerFeatureWindowHosts } = await import('./window-hosts');
const { hostFeatures } = await import('$plugins/host/host-features');
const { openCellUrl } = await import('$features/workspace/ui/editors/shared/open-link');
const { workspaceClient } = await import('$features/workspace/model/workspace-client');

describe('start-time registrations', () => {
  it('hand the lower layers the pieces above them', async () => {
    expect(() => hostFeatures()).toThrow("The plugin host's features are not registered");
    await expect(openCellUrl('https://example.com')).rejects.toThrow('The link opener is not registered');
    registerFeatureWindowHosts();

    const features = hostFeatures();
    expect(await features.pickFolder({ title: 'Select Folder' })).toBe('/picked');
    expect(pickFolder).toHaveBeenCalledWith({ title: 'Select Folder' });
    const full = vi.fn(async () => true);
    await features.openFileByPreference({ path: '/d/a.png', is_dir: false }, full);
    expect(openFileByPreference).toHaveBeenCalledWith({ path: '/d/a.png', is_dir: false }, full);
    expect(features.workspaceClient()).toBe(workspaceClient());

    await openCellUrl('  https://example.com/a  ');
    expect(openUserAuthoredUrl).toHaveBeenCalledWith('https://example.com/a');
    await openCellUrl('   ');
    expect(openUserAuthoredUrl).toHaveBeenCalledTimes(1);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '$app_core/testing/fake-native';
import { WorkspaceLifecycleService, type ConfirmOptions, type WorkspaceLifecycleTarget } from './workspace-lifecycle';
import { createWorkspacePresentationOwnerId, workspacePresentationDemand, type PresentationDemandManager } from './presentation-demand';

const ws = (over: Partial<WorkspaceLifecycleTarget> = {}): WorkspaceLifecycleTarget => ({
  workspaceId: 'ws-1',
  rootPath: '/home/u/Projects',
  name: 'Projects',
  storageMode: 'local',
  status: 'available',
  ...over,
});

describe('workspace lifecycle', () => {
  let native: FakeNative;
  let confirms: ConfirmOptions[];
  let answer: boolean;
  let picked: string | null;
  let pickerCalls: Array<[string, string]>;
  let refreshes: number;
  let service: WorkspaceLifecycleService;

  beforeEach(() => {
    native = new FakeNative().install();
    for (const cmd of [
      'store_workspace_in_home_cmd',
      'make_workspace_portable_cmd',
      'locate_missing_workspace_cmd',
      'remove_workspace_cmd',
      'forget_missing_portable_workspace_cmd',
      'set_workspace_developer_hidden_cmd',
    ])
      native.on(cmd, () => null);
    confirms = [];
    answer = true;
    picked = '/mnt/disk/Projects';
    pickerCalls = [];
    refreshes = 0;
    service = new WorkspaceLifecycleService({
      confirm: async (o) => (confirms.push(o), answer),
      pickFolder: async (title, start) => (pickerCalls.push([title, start]), picked),
      homePath: () => '/home/u',
      refreshSummaries: async () => refreshes++,
    });
  });
  afterEach(() => native.uninstall());

  const sent = () => native.calls.map((c) => [c.cmd, c.args]);

  it('converts storage by mode and refreshes the summaries', async () => {
    await service.convertStorage(ws({ storageMode: 'portable' }));
    await service.convertStorage(ws({ storageMode: 'local' }));
    await service.setDeveloperHidden(ws(), true);
    expect(sent()).toEqual([
      ['store_workspace_in_home_cmd', { path: '/home/u/Projects' }],
      ['make_workspace_portable_cmd', { path: '/home/u/Projects' }],
      ['set_workspace_developer_hidden_cmd', { workspaceId: 'ws-1', hidden: true, developerMode: true }],
    ]);
    expect(refreshes).toBe(3);
  });

  it('locates a missing workspace only when a folder was chosen', async () => {
    picked = null;
    expect(await service.locateMissing(ws())).toBe(false);
    expect(sent()).toEqual([]);
    picked = '/mnt/disk/Projects';
    expect(await service.locateMissing(ws())).toBe(true);
    expect(pickerCalls).toEqual([
      ['Locate Projects', '/home/u'],
      ['Locate Projects', '/home/u'],
    ]);
    expect(sent()).toEqual([['locate_missing_workspace_cmd', { workspaceId: 'ws-1', rootPath: '/mnt/disk/Projects' }]]);
    expect(refreshes).toBe(1);
  });

  it('asks before removing or forgetting, and does nothing on cancel', async () => {
    await service.remove(ws({ storageMode: 'portable', status: 'missing' }));
    await service.remove(ws({ storageMode: 'portable' }));
    answer = false;
    expect(await service.remove(ws())).toBe(false);
    expect(confirms.map((c) => [c.title, c.confirmLabel, c.cancelLabel, c.danger])).toEqual([
      ['Forget missing folder?', 'Forget', 'Cancel', true],
      ['Remove Korvel data?', 'Move data to Trash', 'Cancel', true],
      ['Remove Korvel data?', 'Move data to Trash', 'Cancel', true],
    ]);
    expect(confirms[0].message).toBe('Korvel will forget Projects. Its unavailable portable .korvel data cannot be deleted.');
    expect(confirms[1].message).toBe(
      "Korvel will move Projects's Korvel data to the trash, including properties, values, notes, Page configuration, saved views, and identity. Ordinary folder contents will not be changed.",
    );
    expect(sent()).toEqual([
      ['forget_missing_portable_workspace_cmd', { workspaceId: 'ws-1' }],
      ['remove_workspace_cmd', { workspaceId: 'ws-1' }],
    ]);
    expect(refreshes).toBe(2);
  });

  it('passes a failed command on without refreshing', async () => {
    native.on('remove_workspace_cmd', () => {
      throw 'Workspace is in use';
    });
    await expect(service.remove(ws())).rejects.toBe('Workspace is in use');
    expect(refreshes).toBe(0);
  });
});

describe('presentation demand of single-file surfaces', () => {
  const manager = (isWorkspaceFolder = true) => {
    const calls: Array<[string, string[]]> = [];
    const m: PresentationDemandManager = {
      isWorkspaceFolder,
      fileIdForPath: (p) => (p === '/w/a.md' ? 'f1' : undefined),
      replaceDemand: vi.fn((owner, cells, demand) => {
        expect(demand).toBe('presentation');
        calls.push([owner, cells.map((c: { fileId: string; propertyId: string }) => `${c.fileId}/${c.propertyId}`)]);
      }),
    };
    return { m, calls };
  };

  it('numbers owners across the interface', () => {
    const a = createWorkspacePresentationOwnerId('editor');
    const b = createWorkspacePresentationOwnerId('preview');
    expect(a).toMatch(/^editor:\d+$/);
    expect(Number(b.split(':')[1])).toBe(Number(a.split(':')[1]) + 1);
  });

  it('demands exactly the listed cells while mounted and nothing once removed', () => {
    const { m, calls } = manager();
    const el = document.createElement('div');
    const action = workspacePresentationDemand(el, { manager: m, owner: 'editor:1', filePath: '/w/a.md', propertyIds: ['status', 'due'] });
    action.update({ manager: m, owner: 'editor:1', filePath: '/w/a.md', propertyIds: ['status'] });
    action.destroy();
    expect(calls).toEqual([
      ['editor:1', ['f1/status', 'f1/due']],
      ['editor:1', ['f1/status']],
      ['editor:1', []],
    ]);
  });

  it.each([
    ['an ordinary folder', false, '/w/a.md', ['status']],
    ['a file without a member id', true, '/w/other.md', ['status']],
    ['an empty property list', true, '/w/a.md', []],
  ])('asks for nothing for %s', (_label, isWs, filePath, propertyIds) => {
    const { m, calls } = manager(isWs);
    workspacePresentationDemand(document.createElement('div'), { manager: m, owner: 'o:1', filePath, propertyIds }).destroy();
    expect(calls).toEqual([]);
  });
});

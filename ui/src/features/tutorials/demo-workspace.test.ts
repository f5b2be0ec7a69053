import { beforeEach, describe, expect, it } from 'vitest';
import {
  chooseDemoFolderPath,
  joinDemoPath,
  keepDemoWorkspace,
  resetDemoWorkspaceForTests,
  setDemoWindowHost,
  getDemoWorkspacePath,
  type DemoWindowHost,
} from './demo-workspace';

function fakeHost(existing: string[]) {
  const paths = new Set(existing);
  const calls: string[] = [];
  const host = {
    home: () => '/home/u',
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      const path = String(args?.path ?? args?.workspaceId ?? '');
      calls.push(`${cmd} ${path}`);
      if (cmd === 'stat_file_cmd') {
        // As the native command answers: folders are refused as not being files.
        if (!paths.has(path)) throw new Error('File does not exist');
        if (!path.endsWith('.korvel-demo')) throw new Error('Path is not a file');
        return { size: 0, modified: 0 };
      }
      if (cmd === 'get_workspace_id_cmd') return 'ws-1';
      if (cmd === 'delete_file_cmd') for (const p of [...paths]) if (p === path || p.startsWith(`${path}/`)) paths.delete(p);
      return null;
    },
    refreshWorkspaceSummaries: async () => calls.push('refresh'),
  } as unknown as DemoWindowHost;
  return { host, calls, paths };
}

describe('the demo folder', () => {
  beforeEach(() => resetDemoWorkspaceForTests());

  it('joins with the folder\u2019s own separator', () => {
    expect(joinDemoPath('/home/u/', 'Korvel Demo')).toBe('/home/u/Korvel Demo');
    expect(joinDemoPath('C:\\Users\\u', 'Korvel Demo')).toBe('C:\\Users\\u\\Korvel Demo');
  });

  it('takes a free name, skips a folder of the user\u2019s, replaces a leftover demo', async () => {
    expect(await chooseDemoFolderPath('/home/u', fakeHost([]).host)).toBe('/home/u/Korvel Demo');

    const users = fakeHost(['/home/u/Korvel Demo']);
    expect(await chooseDemoFolderPath('/home/u', users.host)).toBe('/home/u/Korvel Demo 2');
    expect(users.calls.some((c) => c.startsWith('delete_file_cmd'))).toBe(false);

    const leftover = fakeHost(['/home/u/Korvel Demo', '/home/u/Korvel Demo/.korvel-demo']);
    expect(await chooseDemoFolderPath('/home/u', leftover.host)).toBe('/home/u/Korvel Demo');
    expect(leftover.calls).toContain('remove_workspace_cmd ws-1');
    expect(leftover.calls).toContain('delete_file_cmd /home/u/Korvel Demo');

    const all = fakeHost(['/home/u/Korvel Demo', ...Array.from({ length: 98 }, (_, i) => `/home/u/Korvel Demo ${i + 2}`)]);
    expect(await chooseDemoFolderPath('/home/u', all.host)).toBe('/home/u/Korvel Demo');
  });

  it('keeping the demo trashes only its marker', async () => {
    const { host, calls } = fakeHost([]);
    setDemoWindowHost(() => host);
    expect(getDemoWorkspacePath()).toBeNull();
    await keepDemoWorkspace(); // nothing live: nothing touched
    expect(calls).toEqual([]);
    setDemoWindowHost(null);
  });
});

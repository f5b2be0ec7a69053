import { describe, expect, it, vi } from 'vitest';
import { TerminalService, type TerminalBackend } from './terminal-service.svelte';
import { TerminalModuleManager } from './terminal-module-manager.svelte';
import { SCROLLBACK_MAX_BYTES, resolveTerminalFontFamily, terminalTabLabel, DEFAULT_TERMINAL_FONT_FAMILY } from './terminal.constants';

// A native half in memory: spawned ids in order, the listeners by event, the calls made.
function fakeBackend(opts: { failSpawn?: boolean; failKill?: boolean } = {}) {
  const listeners = new Map<string, (e: { payload: unknown }) => void>();
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  let next = 0;
  const backend: TerminalBackend = {
    invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'spawn_terminal_cmd') {
        if (opts.failSpawn) throw new Error('Failed to spawn shell: nope');
        return `s${++next}` as T;
      }
      if (cmd === 'kill_terminal_cmd' && opts.failKill) throw new Error('kill failed');
      return null as T;
    },
    listen: async <T>(event: string, handler: (e: { payload: T }) => void) => {
      listeners.set(event, handler as (e: { payload: unknown }) => void);
      return () => listeners.delete(event);
    },
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.({ payload });
  return { backend, calls, listeners, emit };
}

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

describe('TerminalService', () => {
  it('keeps the newest whole chunks within the scrollback limit and replays them on attach', async () => {
    const f = fakeBackend();
    const service = new TerminalService(f.backend);
    const id = await service.spawn('m1', '/tmp', 80, 24);
    expect(f.calls[0]).toEqual(['spawn_terminal_cmd', { cwd: '/tmp', cols: 80, rows: 24 }]);
    const chunk = (n: number) => new Uint8Array(60 * 1024).fill(n);
    for (let i = 0; i < 5; i++) service.append(id, chunk(i)); // 300 KiB
    service.append(id, new Uint8Array(0)); // an empty chunk is ignored
    const kept = service.scrollback(id);
    expect(kept.map((c) => c[0])).toEqual([1, 2, 3, 4]);
    expect(kept.reduce((n, c) => n + c.length, 0)).toBeLessThanOrEqual(SCROLLBACK_MAX_BYTES);
    const seen: number[] = [];
    service.attach(id, { onOutput: (b) => seen.push(b[0]), onExit: () => seen.push(-1) });
    expect(seen).toEqual([1, 2, 3, 4]);
  });

  it('decodes output events, marks the exit once and replays an ended session with its end', async () => {
    const f = fakeBackend();
    const service = new TerminalService(f.backend);
    const id = await service.spawn('m1', '/', 80, 24);
    f.emit(`terminal_output:${id}`, b64(new TextEncoder().encode('hello')));
    f.emit(`terminal_exit:${id}`, null);
    f.emit(`terminal_exit:${id}`, null);
    expect(service.isConnected(id)).toBe(false);
    expect(f.listeners.size).toBe(0); // both subscriptions ended
    const out: string[] = [];
    const onExit = vi.fn();
    service.attach(id, { onOutput: (b) => out.push(new TextDecoder().decode(b)), onExit });
    expect(out).toEqual(['hello']);
    expect(onExit).toHaveBeenCalledTimes(1);
  });

  it('sends typed text as UTF-8 byte values and forgets a killed session', async () => {
    const f = fakeBackend();
    const service = new TerminalService(f.backend);
    const id = await service.spawn('m1', '/', 80, 24);
    await service.write(id, 'é\n');
    expect(f.calls.at(-1)).toEqual(['write_terminal_cmd', { id, data: [0xc3, 0xa9, 0x0a] }]);
    await service.kill(id);
    expect(service.has(id)).toBe(false);
    expect(f.listeners.size).toBe(0);
  });
});

describe('TerminalModuleManager', () => {
  it('closing the only tab starts its replacement in the fallback folder before ending the old shell', async () => {
    const f = fakeBackend();
    const manager = new TerminalModuleManager(new TerminalService(f.backend));
    await manager.ensureInitialTab('m1', '/home/u/project');
    await manager.ensureInitialTab('m1', '/elsewhere');
    const state = manager.getState('m1');
    expect(state.tabs).toHaveLength(1);
    expect(state.tabs[0].label).toBe('project');
    await manager.closeTab('m1', state.tabs[0].id, '/');
    const cmds = f.calls.map(([c, a]) => `${c}:${JSON.stringify(a)}`);
    expect(cmds.slice(-2)).toEqual(['spawn_terminal_cmd:{"cwd":"/","cols":80,"rows":24}', 'kill_terminal_cmd:{"id":"s1"}']);
    expect(manager.getState('m1').tabs.map((t) => [t.sessionId, t.label])).toEqual([['s2', '/']]);
  });

  it('closing the active one of several tabs activates the first remaining; a failed kill keeps the tab', async () => {
    const f = fakeBackend();
    const manager = new TerminalModuleManager(new TerminalService(f.backend));
    const a = await manager.createTab('m1', '/a');
    await manager.createTab('m1', '/b');
    const c = await manager.createTab('m1', '/c');
    expect(manager.getState('m1').activeTabId).toBe(c);
    await manager.closeTab('m1', c, '/');
    expect(manager.getState('m1').activeTabId).toBe(a);
    manager.setActiveTab('m1', 'unknown');
    expect(manager.getState('m1').activeTabId).toBe(a);

    const failing = fakeBackend({ failKill: true });
    const m2 = new TerminalModuleManager(new TerminalService(failing.backend));
    const t = await m2.createTab('m2', '/x');
    await m2.createTab('m2', '/y');
    await expect(m2.closeTab('m2', t, '/')).rejects.toThrow('kill failed');
    expect(m2.getState('m2').tabs).toHaveLength(2);
  });

  it('a failing spawn adds no tab; destroying an instance ends all its sessions', async () => {
    const failing = new TerminalModuleManager(new TerminalService(fakeBackend({ failSpawn: true }).backend));
    await expect(failing.createTab('m1', '/')).rejects.toThrow('Failed to spawn shell');
    expect(failing.getState('m1').tabs).toHaveLength(0);

    const f = fakeBackend();
    const manager = new TerminalModuleManager(new TerminalService(f.backend));
    await manager.createTab('m1', '/a');
    await manager.createTab('m1', '/b');
    await manager.createTab('other', '/c');
    await manager.destroyInstance('m1');
    expect(f.calls.filter(([c]) => c === 'kill_terminal_cmd').map(([, a]) => a)).toEqual([{ id: 's1' }, { id: 's2' }]);
    expect(manager.getState('other').tabs).toHaveLength(1);
  });
});

describe('terminal values', () => {
  it.each([
    ['/home/u/src', 'src'],
    ['/', '/'],
    ['', ''],
    ['/a/b/', 'b'],
  ])('labels a tab in %j as %j', (cwd, label) => expect(terminalTabLabel(cwd)).toBe(label));

  it('takes a stored font only when it is text', () => {
    expect(resolveTerminalFontFamily('')).toBe('');
    expect(resolveTerminalFontFamily('"Fira Code", monospace')).toBe('"Fira Code", monospace');
    expect(resolveTerminalFontFamily(12)).toBe(DEFAULT_TERMINAL_FONT_FAMILY);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShortcutManager, type ShortcutOverrides, type ShortcutRegistration, type ShortcutStorage } from './shortcut-manager.svelte';
import { setToastPresenter, type ToastRequest } from '../shell/notify';

class MemoryStorage implements ShortcutStorage {
  saved: ShortcutOverrides[] = [];
  failSave = false;
  constructor(public stored: ShortcutOverrides | null = null) {}
  async load() {
    return this.stored ? structuredClone(this.stored) : null;
  }
  async save(o: ShortcutOverrides) {
    if (this.failSave) throw 'EACCES: permission denied, open state/shortcuts.json';
    this.stored = structuredClone(o);
    this.saved.push(structuredClone(o));
  }
}

const reg = (id: string, defaults: ShortcutRegistration['defaults'], extra: Partial<ShortcutRegistration> = {}): ShortcutRegistration => ({
  id,
  label: id.toUpperCase(),
  defaults,
  handler: vi.fn(),
  ...extra,
});

function press(key: string, mods: Partial<KeyboardEventInit> = {}, target?: EventTarget): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...mods });
  if (target) Object.defineProperty(e, 'target', { value: target });
  return e;
}

let toasts: ToastRequest[];
beforeEach(() => {
  toasts = [];
  setToastPresenter((t) => toasts.push(t));
});
afterEach(() => {
  setToastPresenter(null);
  document.body.innerHTML = '';
});

describe('bindings and overrides', () => {
  it('uses the first three defaults resolved for the platform, or the override', async () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage({ b: ['Ctrl+9', null] }) });
    m.register(reg('a', ['F1', { mac: 'Cmd+X', default: 'Ctrl+X' }, { windows: 'Ctrl+W' }, 'F4', 'F5']));
    m.register(reg('b', ['Ctrl+B']));
    expect(m.getShortcutsForAction('a')).toEqual(['F1', 'Ctrl+X']);
    await m.ready();
    expect(m.getShortcutsForAction('b')).toEqual(['Ctrl+9']);
    expect(m.getDisplayShortcut('a')).toBe('F1');
    expect(m.getShortcutsForAction('missing')).toEqual([]);
    expect(m.getDisplayShortcut('missing')).toBeNull();
  });

  it('keeps the earliest owner in the conflict index and excludes the edited action', async () => {
    const storage = new MemoryStorage();
    const m = new ShortcutManager({ platform: 'mac', storage });
    m.registerAll([
      reg('left', ['CmdOrCtrl+B']),
      reg('right', ['CmdOrCtrl+Shift+B']),
      reg('copyPath', ['CmdOrCtrl+Shift+C']),
      reg('copyPaths', ['CmdOrCtrl+Shift+C']),
    ]);
    expect(m.checkConflict('Cmd+B')).toEqual({ shortcut: 'Cmd+B', existingActionId: 'left', existingActionLabel: 'LEFT' });
    expect(m.checkConflict('Command+Shift+C')?.existingActionId).toBe('copyPath');
    expect(m.checkConflict('Cmd+B', 'left')).toBeNull();
    // Overriding an action with its own binding is accepted.
    await m.setOverride('left', ['Cmd+B']);
    // A binding owned by another action is refused, and nothing changes.
    await expect(m.setOverride('right', ['Shift+Cmd+B', 'Cmd+B'])).rejects.toThrow('Shortcut "Cmd+B" is already assigned to "LEFT"');
    expect(m.getShortcutsForAction('right')).toEqual(['CmdOrCtrl+Shift+B']);
    expect(m.hasOverride('right')).toBe(false);
    expect(storage.saved).toHaveLength(1);
  });

  it('removing every binding leaves an empty override; reset brings the defaults back', async () => {
    const storage = new MemoryStorage();
    const m = new ShortcutManager({ platform: 'linux', storage });
    m.register(reg('x', ['Ctrl+J']));
    await m.setOverride('x', []);
    expect(m.getShortcutsForAction('x')).toEqual([]);
    expect(m.hasOverride('x')).toBe(true);
    expect(m.checkConflict('Ctrl+J')).toBeNull();
    await m.resetToDefault('x');
    expect(m.getShortcutsForAction('x')).toEqual(['Ctrl+J']);
    expect(storage.stored).toEqual({});
  });

  it('keeps overrides of actions this window does not have when another action is saved', async () => {
    const storage = new MemoryStorage({ 'some.plugin.module.panel': ['Ctrl+Shift+K'] });
    const m = new ShortcutManager({ platform: 'linux', storage });
    m.register(reg('x', ['Ctrl+J']));
    await m.ready();
    await m.setOverride('x', ['Ctrl+K']);
    expect(storage.stored).toEqual({ 'some.plugin.module.panel': ['Ctrl+Shift+K'], x: ['Ctrl+K'] });
  });

  it('a failed save tells the user and keeps the previous binding', async () => {
    const storage = new MemoryStorage({ x: ['Ctrl+K'] });
    const m = new ShortcutManager({ platform: 'linux', storage });
    const handler = vi.fn();
    m.register(reg('x', ['Ctrl+J'], { handler }));
    await m.ready();
    storage.failSave = true;
    await m.setOverride('x', ['Ctrl+L']);
    expect(m.getShortcutsForAction('x')).toEqual(['Ctrl+K']);
    expect(toasts).toEqual([
      expect.objectContaining({
        kind: 'error',
        title: 'Could not save keyboard shortcuts',
        description: expect.stringContaining('permission denied'),
      }),
    ]);
    m.handleKeyDown(press('l', { ctrlKey: true }));
    expect(handler).not.toHaveBeenCalled();
    m.handleKeyDown(press('k', { ctrlKey: true }));
    expect(handler).toHaveBeenCalledTimes(1);
    await m.resetAll();
    expect(m.getShortcutsForAction('x')).toEqual(['Ctrl+K']);
    expect(toasts).toHaveLength(2);
  });

  it('an unreadable file leaves the overrides as they were and still counts as loaded', async () => {
    const m = new ShortcutManager({
      platform: 'linux',
      storage: { load: () => Promise.reject(new Error('bad json')), save: async () => {} },
    });
    m.register(reg('x', ['Ctrl+J']));
    await m.ready();
    expect(m.isReady).toBe(true);
    expect(m.getShortcutsForAction('x')).toEqual(['Ctrl+J']);
  });
});

describe('dispatching key presses', () => {
  it('tries matching actions by priority; a handler returning false passes the press on', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const calls: string[] = [];
    m.registerAll([
      reg('low', ['Ctrl+K'], { handler: () => void calls.push('low') }),
      reg('high', ['Ctrl+K'], { priority: 100, handler: () => (calls.push('high'), false), allowDefault: true }),
      reg('mid', ['Ctrl+K'], { priority: 50, when: () => false, handler: () => void calls.push('mid') }),
    ]);
    const e = press('k', { ctrlKey: true });
    expect(m.handleKeyDown(e)).toBe(true);
    expect(calls).toEqual(['high', 'low']);
    expect(e.defaultPrevented).toBe(true);
  });

  it('equal priorities keep registration order; an action allowing the default leaves it', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const calls: string[] = [];
    m.registerAll([
      reg('first', ['F2'], { allowDefault: true, handler: () => void calls.push('first') }),
      reg('second', ['F2'], { handler: () => void calls.push('second') }),
    ]);
    const e = press('F2');
    expect(m.handleKeyDown(e)).toBe(true);
    expect(calls).toEqual(['first']);
    expect(e.defaultPrevented).toBe(false);
    expect(m.handleKeyDown(press('F3'))).toBe(false);
  });

  it('ignores presses in text fields, editable content and while a modal dialog is open', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const handler = vi.fn();
    m.register(reg('bar', ['CmdOrCtrl+P'], { handler }));
    for (const tag of ['input', 'textarea', 'select']) {
      const el = document.createElement(tag);
      document.body.append(el);
      expect(m.handleKeyDown(press('p', { ctrlKey: true }, el))).toBe(false);
    }
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    Object.defineProperty(editable, 'isContentEditable', { value: true });
    expect(m.handleKeyDown(press('p', { ctrlKey: true }, editable))).toBe(false);
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    document.body.append(dialog);
    const list = document.createElement('div');
    document.body.append(list);
    expect(m.handleKeyDown(press('p', { ctrlKey: true }, list))).toBe(false);
    dialog.remove();
    expect(m.handleKeyDown(press('p', { ctrlKey: true }, list))).toBe(true);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('leaves a bare Enter or Space to the button, link or checkbox that has the focus', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const handler = vi.fn();
    m.registerAll([reg('open', ['Enter'], { handler }), reg('preview', ['Space'], { handler })]);
    const controls = [
      document.createElement('button'),
      Object.assign(document.createElement('a'), { href: '#x' }),
      document.createElement('summary'),
    ];
    for (const role of ['button', 'checkbox', 'switch', 'tab', 'combobox', 'menuitem']) {
      const el = document.createElement('div');
      el.setAttribute('role', role);
      controls.push(el);
    }
    for (const el of controls) {
      document.body.append(el);
      for (const key of ['Enter', ' ']) {
        const e = press(key, {}, el);
        expect(m.handleKeyDown(e)).toBe(false);
        expect(e.defaultPrevented).toBe(false);
      }
    }
    expect(handler).not.toHaveBeenCalled();
    // A row of the listing (an option) and the list itself take the window's Enter.
    const row = document.createElement('div');
    row.setAttribute('role', 'option');
    document.body.append(row);
    expect(m.handleKeyDown(press('Enter', {}, row))).toBe(true);
    expect(m.handleKeyDown(press('Enter', {}, document.body))).toBe(true);
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it('a condition that throws counts as false; the other actions on the same keys still fire', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const plugin = vi.fn();
    const builtin = vi.fn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    m.registerAll([
      reg('plugin', ['Ctrl+K'], {
        priority: 100,
        when: () => {
          throw new Error('broken');
        },
        handler: plugin,
      }),
      reg('builtin', ['Ctrl+K'], { handler: builtin }),
    ]);
    expect(m.handleKeyDown(press('k', { ctrlKey: true }))).toBe(true);
    expect(plugin).not.toHaveBeenCalled();
    expect(builtin).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  it('an action bound to the character the key gives wins over one bound to its physical key', () => {
    // AZERTY: "-" is on the physical 6 key, "&" on the 1 key.
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const calls: string[] = [];
    m.registerAll([
      reg('tab6', ['CmdOrCtrl+6'], { priority: 100, handler: () => void calls.push('tab6') }),
      reg('tab1', ['CmdOrCtrl+1'], { priority: 100, handler: () => void calls.push('tab1') }),
      reg('zoomOut', ['CmdOrCtrl+-'], { handler: () => void calls.push('zoomOut') }),
    ]);
    m.handleKeyDown(press('-', { ctrlKey: true, code: 'Digit6' }));
    m.handleKeyDown(press('&', { ctrlKey: true, code: 'Digit1' }));
    expect(calls).toEqual(['zoomOut', 'tab1']);
  });

  it('later owners of a shared key still fire when the first one declines', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    const single = vi.fn();
    const multi = vi.fn();
    m.registerAll([reg('delete', ['Delete'], { when: () => false, handler: single }), reg('deleteMulti', ['Delete'], { handler: multi })]);
    expect(m.checkConflict('Delete')?.existingActionId).toBe('delete');
    m.handleKeyDown(press('Delete'));
    expect(single).not.toHaveBeenCalled();
    expect(multi).toHaveBeenCalledTimes(1);
  });
});

describe('settings tree', () => {
  it('puts Builtin and General first, the rest in text order, rows by label', () => {
    const m = new ShortcutManager({ platform: 'linux', storage: new MemoryStorage() });
    m.registerAll([
      reg('z', ['F1'], { label: 'Zoom', section: 'Window', subsection: 'korvel.commands.window' }),
      reg('b', ['F2'], { label: 'beta' }),
      reg('a', ['F3'], { label: 'Alpha' }),
      reg('t', ['F4'], { label: 'Tab', section: 'Tabs', subsection: 'korvel.commands.tabs' }),
      reg('p', ['F5'], { label: 'Panel', section: 'Tabs', subsection: 'General' }),
    ]);
    const tree = m.getSections().map((s) => [s.id, s.subsections.map((ss) => [ss.id, ss.shortcuts.map((r) => r.label)])]);
    expect(tree).toEqual([
      ['Builtin', [['General', ['Alpha', 'beta']]]],
      [
        'Tabs',
        [
          ['General', ['Panel']],
          ['korvel.commands.tabs', ['Tab']],
        ],
      ],
      ['Window', [['korvel.commands.window', ['Zoom']]]],
    ]);
    m.unregisterByPrefix('z');
    expect(m.getSections().map((s) => s.id)).toEqual(['Builtin', 'Tabs']);
  });
});

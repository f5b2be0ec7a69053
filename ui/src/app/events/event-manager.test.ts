import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EventManager } from './event-manager';

let bus: EventManager;

beforeEach(() => {
  bus = new EventManager();
  bus.init();
});
afterEach(() => {
  bus.destroy();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('registration', () => {
  it('registers the 28 core events in order with API version 1.0.0', () => {
    const defs = bus.getRegisteredEvents();
    expect(defs).toHaveLength(28);
    expect(defs[0]).toEqual({
      id: 'core.navigation.changed',
      description: 'Pane navigation path changed',
      sincePluginApiVersion: '1.0.0',
    });
    expect(defs[27].id).toBe('core.layout.settled');
    bus.init();
    expect(bus.getRegisteredEvents()).toHaveLength(28);
  });

  it.each([
    ['core.file.saved', 'Event id collision: "core.file.saved" is already registered'],
    ['core', 'Invalid event id "core"'],
    ['core.File.saved', 'Invalid event id "core.File.saved"'],
    ['core.file.', 'Invalid event id "core.file."'],
    ['core..file', 'Invalid event id "core..file"'],
    ['1core.file', 'Invalid event id "1core.file"'],
    ['core.9file', 'Invalid event id "core.9file"'],
  ])('registering %s fails with %s', (id, message) => {
    expect(() => bus.registerEvent({ id })).toThrow(message);
  });

  it.each(['my-plugin.thing-done', 'a.b', 'x1.y-2.z3'])('accepts %s', (id) => {
    bus.registerEvent({ id });
    expect(bus.hasEvent(id)).toBe(true);
  });
});

describe('subscription and emission', () => {
  it('subscribes to a registered id without emitter; refuses unregistered ids', () => {
    expect(() => bus.on('core.tab.created', () => {})).not.toThrow();
    expect(bus.getSubscriberCount('core.tab.created')).toBe(1);
    expect(() => bus.on('plugin.unknown', () => {})).toThrow('Event "plugin.unknown" is not registered');
    expect(() => bus.emit('plugin.unknown', {})).toThrow('Event "plugin.unknown" is not registered');
    expect(() => bus.on('Bad', () => {})).toThrow('Invalid event id "Bad"');
  });

  const notPlain: Array<[string, unknown]> = [
    ['a function', { f: () => 1 }],
    ['NaN', { n: NaN }],
    ['an infinity', { n: [1, -Infinity] }],
    ['a class instance', { d: new Date() }],
    ['a map', { m: new Map() }],
    [
      'a cycle',
      (() => {
        const o: Record<string, unknown> = {};
        o.self = o;
        return o;
      })(),
    ],
    ['undefined in an array', { a: [undefined] }],
    ['a bigint', { b: 1n }],
  ];
  it.each(notPlain)('refuses a payload holding %s before any handler runs', (_name, payload) => {
    const h = vi.fn();
    bus.on('core.settings.changed', h);
    expect(() => bus.emit('core.settings.changed', payload as never)).toThrow(
      'Event "core.settings.changed" payload must contain only finite plain data',
    );
    expect(h).not.toHaveBeenCalled();
  });

  it('accepts a shared sub-value, drops undefined members, and freezes one copy for all handlers', () => {
    const shared = [1, 2];
    const payload = { key: 'k', value: { a: shared, b: shared, gone: undefined } };
    const seen: unknown[] = [];
    bus.on('core.settings.changed', (p) => {
      seen.push(p);
      expect(() => {
        (p.value as { a: number[] }).a.push(3);
      }).toThrow();
    });
    bus.on('core.settings.changed', (p) => seen.push(p));
    bus.emit('core.settings.changed', payload);
    expect(seen[0]).toBe(seen[1]);
    expect(seen[0]).toEqual({ key: 'k', value: { a: [1, 2], b: [1, 2] } });
    expect(seen[0]).not.toBe(payload);
    expect(Object.isFrozen((seen[0] as { value: object }).value)).toBe(true);
    expect(shared).toEqual([1, 2]);
  });

  it('isolates failing handlers, sync and async, and reports nothing to the emitter', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    bus.on('core.file.saved', () => {
      throw new Error('boom');
    });
    bus.on('core.file.saved', async () => {
      throw new Error('later');
    });
    bus.on('core.file.saved', after);
    expect(() => bus.emit('core.file.saved', { path: '/a' })).not.toThrow();
    expect(after).toHaveBeenCalledTimes(1);
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toHaveBeenCalledTimes(2);
    expect(log.mock.calls[0][0]).toBe('Event handler failed for "core.file.saved"');
  });

  it('consumes a once handler even when it throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = vi.fn(() => {
      throw new Error('x');
    });
    bus.once('core.file.saved', h);
    bus.emit('core.file.saved', { path: '/a' });
    bus.emit('core.file.saved', { path: '/b' });
    expect(h).toHaveBeenCalledTimes(1);
  });

  it('captures handlers at dispatch: added ones wait, removed ones still run, nested emits complete', () => {
    const order: string[] = [];
    const late = vi.fn();
    let second: { unsubscribe(): void } | null = null;
    bus.on('core.tab.created', (p) => {
      order.push(`first:${p.tabId}`);
      if (p.tabId === 'outer') {
        bus.on('core.tab.created', late);
        second?.unsubscribe();
        bus.emit('core.tab.created', { tabId: 'inner' });
      }
    });
    second = bus.on('core.tab.created', (p) => order.push(`second:${p.tabId}`));
    bus.emit('core.tab.created', { tabId: 'outer' });
    expect(order).toEqual(['first:outer', 'first:inner', 'second:outer']);
    expect(late).toHaveBeenCalledTimes(1); // only from the nested emission
    expect(late).toHaveBeenCalledWith({ tabId: 'inner' });
  });

  it('subscribing the same function twice makes two entries; unsubscribe removes exactly one', () => {
    const h = vi.fn();
    const a = bus.on('core.file.created', h);
    bus.on('core.file.created', h);
    a.unsubscribe();
    a.unsubscribe();
    bus.emit('core.file.created', { path: '/x' });
    expect(h).toHaveBeenCalledTimes(1);
  });

  it('unsubscribeAll removes a plugin handlers and its own events', () => {
    bus.registerEvent({ id: 'acme.thing.done', pluginId: 'acme' });
    const mine = vi.fn();
    const theirs = vi.fn();
    bus.on('core.file.saved', mine, 'acme');
    bus.on('core.file.saved', theirs);
    bus.unsubscribeAll('acme');
    bus.emit('core.file.saved', { path: '/a' });
    expect(mine).not.toHaveBeenCalled();
    expect(theirs).toHaveBeenCalledTimes(1);
    expect(bus.hasEvent('acme.thing.done')).toBe(false);
    expect(() => bus.emit('acme.thing.done', {})).toThrow('Event "acme.thing.done" is not registered');
  });
});

describe('settled layout', () => {
  it('coalesces requests of one turn into one event with first-seen order', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const events: unknown[] = [];
    bus.on('core.layout.settled', (p) => events.push(p));
    bus.requestLayoutSettled('panel-resize', ['left']);
    bus.requestLayoutSettled('panel-resize', ['left']);
    bus.requestLayoutSettled('window-resize');
    await Promise.resolve();
    expect(events).toHaveLength(0);
    bus.requestLayoutSettled('center-divider', ['g1']); // before the frame: joins it
    vi.advanceTimersToNextFrame();
    expect(events).toEqual([
      { reasons: ['panel-resize', 'window-resize', 'center-divider'], affectedIds: ['left', 'g1'], timestamp: expect.any(Number) },
    ]);
    vi.advanceTimersToNextFrame();
    expect(events).toHaveLength(1);
  });

  it('debounces a burst of window resizes into one request 120 ms after the last', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    const spy = vi.spyOn(bus, 'requestLayoutSettled');
    for (let i = 0; i < 5; i++) {
      window.dispatchEvent(new Event('resize'));
      vi.advanceTimersByTime(50);
    }
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(69);
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(spy).toHaveBeenCalledWith('window-resize');
  });
});

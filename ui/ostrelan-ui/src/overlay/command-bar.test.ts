import { fireEvent, render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import CommandBar from './CommandBar.svelte';
import { getCommandBarState } from './command-bar-state.svelte';
import { buildMainGroups, buildSubgroupGroups, flattenRows, type CommandBarCommand, type CommandBarSubgroup } from './command-bar.logic';
import { cutoutRect, tourCardPosition } from './tour.logic';
import { rectFrom } from './position';

const c = (id: string, category?: string, extra: Partial<CommandBarCommand> = {}): CommandBarCommand => ({
  id,
  label: id,
  category,
  ...extra,
});
const names = (groups: ReturnType<typeof buildMainGroups>) => groups.map((g) => `${g.name}:${g.rows.map((r) => r.id).join(',')}`);

describe('command bar lists', () => {
  it('shows Recent first on an empty query, skipping unknown ids, and keeps those rows in their category', () => {
    const cmds = [c('a', 'Files'), c('b', 'Zoom'), c('o')];
    expect(names(buildMainGroups(cmds, [], ['a', 'x', 'b'], ''))).toEqual(['Recent:a,b', 'Files:a', 'Zoom:b', 'Other:o']);
    // A query of blanks hides "Recent" but still matches everything.
    expect(names(buildMainGroups(cmds, [], ['a'], '   '))).toEqual(['Files:a', 'Zoom:b', 'Other:o']);
    const many = Array.from({ length: 8 }, (_, i) => c(`r${i}`, 'X'));
    expect(
      buildMainGroups(
        many,
        [],
        many.map((m) => m.id),
        '',
      )[0].rows,
    ).toHaveLength(5);
  });

  it('orders Recent, then categories by name, Other last; commands before subgroups', () => {
    const groups = buildMainGroups(
      [c('z', 'Zoom'), c('o', 'Other'), c('f', 'Files')],
      [{ id: 'sg', label: 'Sub', category: 'Files', items: [c('k')] }],
      ['z'],
      '',
    );
    expect(names(groups)).toEqual(['Recent:z', 'Files:f,sg', 'Zoom:z', 'Other:o']);
  });

  it('matches label, description or category ignoring case and blanks; subgroups by their items too', () => {
    const cmds = [
      c('core.tab.new', 'Tabs', { label: 'New Tab' }),
      c('dock', 'Docks', { label: 'Toggle Left Dock' }),
      c('desc', 'View', { label: 'X', description: 'Reload window' }),
    ];
    const sub: CommandBarSubgroup = { id: 'g', label: 'Group', category: 'View', items: [c('inner', 'View', { label: 'Hidden gem' })] };
    expect(flattenRows(buildMainGroups(cmds, [sub], [], '  tab  ')).map((r) => r.id)).toEqual(['core.tab.new']);
    expect(flattenRows(buildMainGroups(cmds, [sub], [], 'DOCKS')).map((r) => r.id)).toEqual(['dock']);
    expect(flattenRows(buildMainGroups(cmds, [sub], [], 'reload')).map((r) => r.id)).toEqual(['desc']);
    expect(flattenRows(buildMainGroups(cmds, [sub], [], 'gem')).map((r) => r.id)).toEqual(['g']);
    expect(flattenRows(buildSubgroupGroups(sub, 'nothing'))).toEqual([]);
  });
});

describe('the command bar', () => {
  afterEach(() => {
    getCommandBarState().close();
    document.body.innerHTML = '';
  });

  it('runs the selected row: recent first, then execute, then closes; a failing run leaves it open', async () => {
    const order: string[] = [];
    const config = {
      onTrackRecent: vi.fn(async (id: string) => void order.push(`recent:${id}`)),
      onExecute: vi.fn(async (cmd: CommandBarCommand) => {
        order.push(`run:${cmd.id}`);
        if (cmd.id === 'bad') throw new Error('no');
      }),
    };
    render(CommandBar, { commands: [c('a', 'A'), c('bad', 'B')], config });
    const bar = getCommandBarState();
    bar.open();
    flushSync();
    await tick();
    expect(document.querySelector('[data-command-bar]')).not.toBeNull();
    await fireEvent.keyDown(window, { key: 'ArrowDown' });
    await fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(bar.selectedIndex).toBe(0); // wrapped
    await fireEvent.keyDown(window, { key: 'Enter' });
    await vi.waitFor(() => expect(bar.isOpen).toBe(false));
    expect(order).toEqual(['recent:a', 'run:a']);

    bar.open();
    flushSync();
    await fireEvent.keyDown(window, { key: 'ArrowUp' });
    await fireEvent.keyDown(window, { key: 'Enter' });
    await vi.waitFor(() => expect(order).toContain('run:bad'));
    expect(bar.isOpen).toBe(true);
  });

  it('enters a subgroup with an empty query and goes back, then closes on Escape', async () => {
    const config = { onExecute: vi.fn() };
    const sub: CommandBarSubgroup = { id: 'g', label: 'Group', category: 'G', items: [c('i1', 'One'), c('i2', 'Two')] };
    render(CommandBar, { commands: [], subgroups: [sub], config });
    const bar = getCommandBarState();
    bar.open();
    bar.query = 'gro';
    flushSync();
    await fireEvent.keyDown(window, { key: 'Enter' });
    flushSync();
    expect(bar.query).toBe('');
    expect(document.querySelector('.kor-cmd-bar__footer')?.textContent).toContain('2 commands');
    expect(document.querySelector('.kor-cmd-bar__hint')?.textContent).toBe('esc back');
    await fireEvent.keyDown(window, { key: 'Escape' });
    flushSync();
    expect(bar.isOpen).toBe(true);
    expect(document.querySelector('.kor-cmd-bar__footer')?.textContent).toContain('1 results');
    await fireEvent.keyDown(window, { key: 'Escape' });
    flushSync();
    expect(bar.isOpen).toBe(false);
  });

  it('tells an empty list from a query without matches', async () => {
    render(CommandBar, { commands: [], config: { onExecute: vi.fn() } });
    const bar = getCommandBarState();
    bar.open();
    flushSync();
    expect(document.querySelector('.kor-cmd-bar__empty')?.textContent).toBe('No commands available');
    bar.query = 'zzz';
    flushSync();
    expect(document.querySelector('.kor-cmd-bar__empty')?.textContent).toBe('No commands match "zzz"');
  });
});

describe('tour geometry', () => {
  it('grows the cut-out by the gap and flips a card that would leave the window', () => {
    expect(cutoutRect(rectFrom({ top: 10, left: 20, width: 100, height: 40 }), 6)).toMatchObject({
      top: 4,
      left: 14,
      width: 112,
      height: 52,
    });
    const target = rectFrom({ top: 0, left: 400, width: 100, height: 30 });
    const pos = tourCardPosition(target, { width: 300, height: 150 }, 'top', 6, { width: 1200, height: 800 });
    expect(pos.side).toBe('bottom');
    expect(pos.y).toBeGreaterThan(30);
    const centred = tourCardPosition(null, null, 'bottom', 6, { width: 1000, height: 600 });
    expect(centred).toEqual({ x: 350, y: 225, side: 'bottom', centred: true });
  });
});

import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { SelectionService, type SelectionChange } from './selection-service.svelte';
import {
  ItemGestures,
  moveSelectionByArrow,
  resolveListArrowNavigationIndex,
  resolveListJumpIndex,
  type ItemClickSurface,
  type ListJumpKey,
} from './item-gestures';

const entry = (name: string): FileEntry => ({ name, path: name === '..' ? '/d' : `/d/${name}`, is_dir: false, is_file: true, size: 0 });
const list = ['A', 'B', 'C', 'D', 'E'].map(entry);
const byName = (n: string) => list.find((f) => f.name === n)!;
const names = (s: SelectionService) => s.selectedPaths.map((p) => p.slice(3));

type Step =
  | ['click', string, string?] // modifiers: any of "s" (Shift), "c" (Ctrl), "m" (Cmd)
  | ['setPaths', string[]]
  | ['selectAll', string[]]
  | ['remove', string]
  | ['rename', string, string];

function run(steps: Step[], s = new SelectionService()) {
  for (const step of steps) {
    switch (step[0]) {
      case 'click': {
        const mods = step[2] ?? '';
        s.applyFileSelectionClick(list, byName(step[1]), mods.includes('c') || mods.includes('m'), mods.includes('s'));
        break;
      }
      case 'setPaths':
        s.selectedPaths = step[1];
        break;
      case 'selectAll':
        s.selectAll(step[1].map(entry));
        break;
      case 'remove':
        s.removeSelectedPath(`/d/${step[1]}`);
        break;
      case 'rename':
        s.replaceSelectedPath(`/d/${step[1]}`, `/d/${step[2]}`);
        break;
    }
  }
  return { selected: names(s), focused: s.selectedFile?.name ?? null, anchor: s.anchorPath?.slice(3) ?? null };
}

describe('SelectionService', () => {
  it.each<[string, Step[], string[], string | null, string | null]>([
    [
      'Shift-click extends from the anchor',
      [
        ['click', 'A'],
        ['click', 'D', 's'],
      ],
      ['A', 'B', 'C', 'D'],
      'D',
      'A',
    ],
    [
      'a second Shift-click shrinks the range (anchor kept)',
      [
        ['click', 'A'],
        ['click', 'D', 's'],
        ['click', 'B', 's'],
      ],
      ['A', 'B'],
      'B',
      'A',
    ],
    [
      'Shift-click upwards',
      [
        ['click', 'D'],
        ['click', 'B', 's'],
      ],
      ['B', 'C', 'D'],
      'B',
      'D',
    ],
    [
      'Cmd-click adds',
      [
        ['click', 'A'],
        ['click', 'B', 's'],
        ['click', 'C', 'm'],
      ],
      ['A', 'B', 'C'],
      'C',
      'C',
    ],
    [
      'Cmd-click again removes and unfocuses',
      [
        ['click', 'A'],
        ['click', 'B', 's'],
        ['click', 'C', 'm'],
        ['click', 'C', 'm'],
      ],
      ['A', 'B'],
      null,
      'C',
    ],
    [
      'Ctrl-click the last selected entry empties the anchor',
      [
        ['click', 'B'],
        ['click', 'B', 'c'],
      ],
      [],
      null,
      null,
    ],
    [
      'Ctrl+Shift adds the range after the existing paths',
      [
        ['click', 'E'],
        ['click', 'A', 'c'],
        ['click', 'C', 'cs'],
      ],
      ['E', 'A', 'B', 'C'],
      'C',
      'A',
    ],
    ['Shift-click with nothing ever selected selects the clicked entry', [['click', 'C', 's']], ['C'], 'C', 'C'],
    [
      'a second plain click on the only selected entry deselects',
      [
        ['click', 'B'],
        ['click', 'B'],
      ],
      [],
      null,
      null,
    ],
    [
      'a plain click on one of several selects it alone',
      [
        ['click', 'A'],
        ['click', 'C', 's'],
        ['click', 'B'],
      ],
      ['B'],
      'B',
      'B',
    ],
    [
      'paths keep first-seen order without blanks or repeats',
      [['setPaths', ['/d/B', '', '  ', '/d/A', '/d/B', '/d/A']]],
      ['B', 'A'],
      null,
      null,
    ],
    ['a path ending in a blank stays its own path', [['setPaths', ['/d/A ', '/d/A']]], ['A ', 'A'], null, null],
    ['selectAll skips ".."', [['selectAll', ['..', 'B', 'C']]], ['B', 'C'], 'B', 'B'],
    [
      'selectAll of ".." alone changes nothing',
      [
        ['click', 'A'],
        ['selectAll', ['..']],
      ],
      ['A'],
      'A',
      'A',
    ],
    [
      'a renamed entry stays selected and anchored',
      [
        ['click', 'A'],
        ['click', 'C', 's'],
        ['rename', 'A', 'Z'],
      ],
      ['Z', 'B', 'C'],
      'C',
      'Z',
    ],
    [
      'renaming onto a selected path collapses the repeat',
      [
        ['click', 'A'],
        ['click', 'B', 's'],
        ['rename', 'A', 'B'],
      ],
      ['B'],
      'B',
      'B',
    ],
    [
      'deleting the anchor moves it to the first remaining path',
      [
        ['click', 'B'],
        ['click', 'D', 's'],
        ['remove', 'B'],
      ],
      ['C', 'D'],
      'D',
      'C',
    ],
    [
      'deleting the focused entry unfocuses',
      [
        ['click', 'B'],
        ['click', 'D', 's'],
        ['remove', 'D'],
      ],
      ['B', 'C'],
      null,
      'B',
    ],
    [
      'deleting the last selected entry clears everything',
      [
        ['click', 'B'],
        ['remove', 'B'],
      ],
      [],
      null,
      null,
    ],
    [
      'setting an empty selection drops the anchor but keeps the focus',
      [
        ['click', 'B'],
        ['setPaths', []],
      ],
      [],
      'B',
      null,
    ],
  ])('%s', (_name, steps, selected, focused, anchor) => {
    expect(run(steps)).toEqual({ selected, focused, anchor });
  });

  it('sends the three notifications and keeps the set in step with the list', () => {
    const s = new SelectionService();
    const seen: SelectionChange['kind'][] = [];
    const listener = (c: SelectionChange) => seen.push(c.kind);
    s.addListener(listener);
    s.addListener(() => {
      throw new Error('a broken listener does not stop the others');
    });
    s.selectSingle(byName('A'));
    expect(seen).toEqual(['selectedFileChanged', 'selectedPathsChanged', 'selectionAnchorPathChanged']);
    expect([s.isPathSelected('/d/A'), s.isPathSelected('/d/B'), s.isPathSelected(''), s.selectedCount]).toEqual([true, false, false, 1]);
    seen.length = 0;
    s.selectedFile = s.selectedFile; // identical: nothing
    s.selectedPaths = ['/d/B'];
    expect(seen).toEqual(['selectedPathsChanged']);
    expect(s.selectedFile?.name).toBe('A'); // the focus is not touched
    seen.length = 0;
    s.removeListener(listener);
    s.clear();
    expect(seen).toEqual([]);
    expect([s.selectedCount, s.selectedFile, s.anchorPath]).toEqual([0, null, null]);
  });

  it('ignores entries without a path', () => {
    const s = new SelectionService();
    s.selectSingle(byName('A'));
    s.applyFileSelectionClick(list, { ...byName('B'), path: '' }, false, false);
    expect(names(s)).toEqual(['A']);
    s.selectSingle(null);
    expect([s.selectedCount, s.anchorPath]).toEqual([0, null]);
  });
});

describe('item gestures', () => {
  function harness() {
    let now = 0;
    const renames: string[] = [];
    let editing: string | null = null;
    const selection = new SelectionService();
    const gestures = new ItemGestures({
      selection,
      startRename: (f) => {
        renames.push(f.name);
        editing = f.path;
      },
      isRenaming: (p) => p === editing,
      now: () => now,
    });
    return {
      selection,
      gestures,
      renames,
      at(ms: number) {
        now = ms;
      },
      endEdit() {
        editing = null;
      },
    };
  }

  type G = [
    ms: number,
    what: 'click' | 'dbl' | 'right' | 'empty',
    name?: string,
    surface?: ItemClickSurface,
    mods?: string,
    detail?: number,
  ];
  it.each<[string, G[], string[], string[]]>([
    [
      'slow second click (700 ms) on a selected tile renames',
      [
        [0, 'click', 'B', 'tile'],
        [700, 'click', 'B', 'tile'],
      ],
      ['B'],
      ['B'],
    ],
    [
      'a second click after 400 ms does nothing',
      [
        [0, 'click', 'B', 'tile'],
        [400, 'click', 'B', 'tile'],
      ],
      ['B'],
      [],
    ],
    [
      'after 1200 ms it only restarts the timer',
      [
        [0, 'click', 'B', 'tile'],
        [1200, 'click', 'B', 'tile'],
        [1900, 'click', 'B', 'tile'],
      ],
      ['B'],
      ['B'],
    ],
    [
      'the click after a double click does not rename',
      [
        [0, 'click', 'B', 'tile'],
        [150, 'click', 'B', 'tile', '', 2],
        [150, 'dbl', 'B'],
        [600, 'click', 'B', 'tile'],
      ],
      ['B'],
      [],
    ],
    [
      'no rename on ".."',
      [
        [0, 'click', '..', 'tile'],
        [700, 'click', '..', 'tile'],
      ],
      ['..'],
      [],
    ],
    [
      'the slow click must hit the same item',
      [
        [0, 'click', 'A', 'tile'],
        [100, 'click', 'B', 'tile', 'm'],
        [700, 'click', 'A', 'tile'],
      ],
      ['A', 'B'],
      [],
    ],
    [
      'Details: the name cell of a selected row renames',
      [
        [0, 'click', 'B', 'details-name'],
        [600, 'click', 'B', 'details-name'],
      ],
      ['B'],
      ['B'],
    ],
    [
      'Details: clicking the only selected row outside the name deselects it',
      [
        [0, 'click', 'B', 'details-row'],
        [700, 'click', 'B', 'details-row'],
      ],
      [],
      [],
    ],
    [
      'Grid: clicking the only selected tile keeps it',
      [
        [0, 'click', 'B', 'tile'],
        [300, 'click', 'B', 'tile'],
      ],
      ['B'],
      [],
    ],
    [
      'Grid: Cmd-click on a selected tile changes nothing',
      [
        [0, 'click', 'A', 'tile'],
        [10, 'click', 'C', 'tile', 'm'],
        [20, 'click', 'C', 'tile', 'm'],
      ],
      ['A', 'C'],
      [],
    ],
    [
      'Details: Cmd-click on a selected row outside the name removes it',
      [
        [0, 'click', 'A', 'details-row'],
        [10, 'click', 'C', 'details-row', 'm'],
        [20, 'click', 'C', 'details-row', 'm'],
      ],
      ['A'],
      [],
    ],
    [
      'Shift-click on a tile selects the range',
      [
        [0, 'click', 'A', 'tile'],
        [10, 'click', 'C', 'tile', 's'],
      ],
      ['A', 'B', 'C'],
      [],
    ],
    [
      'right click on an unselected entry selects it alone',
      [
        [0, 'click', 'A', 'tile'],
        [10, 'click', 'B', 'tile', 's'],
        [20, 'right', 'D'],
      ],
      ['D'],
      [],
    ],
    [
      'right click on a selected entry keeps the selection',
      [
        [0, 'click', 'A', 'tile'],
        [10, 'click', 'C', 'tile', 's'],
        [20, 'right', 'B'],
      ],
      ['A', 'B', 'C'],
      [],
    ],
    [
      'a click on empty space clears',
      [
        [0, 'click', 'A', 'tile'],
        [10, 'empty'],
      ],
      [],
      [],
    ],
  ])('%s', (_name, steps, selected, renames) => {
    const h = harness();
    const files = [entry('..'), ...list];
    for (const [ms, what, name, surface, mods = '', detail] of steps) {
      h.at(ms);
      const f = files.find((x) => x.name === name)!;
      if (what === 'click')
        h.gestures.click(files, f, surface!, { metaKey: mods.includes('m'), shiftKey: mods.includes('s'), detail }, null);
      else if (what === 'dbl') h.gestures.doubleClick(f);
      else if (what === 'right') h.gestures.contextMenu(f);
      else h.gestures.emptyClick();
    }
    expect(h.selection.selectedPaths.map((p) => (p === '/d' ? '..' : p.slice(3)))).toEqual(selected);
    expect(h.renames).toEqual(renames);
  });

  it('focuses the right-clicked selected entry and starts no second rename while editing', () => {
    const h = harness();
    h.gestures.click(list, byName('A'), 'tile');
    h.gestures.click(list, byName('C'), 'tile', { shiftKey: true });
    h.gestures.contextMenu(byName('B'));
    expect(h.selection.selectedFile?.name).toBe('B');
    h.at(2000);
    h.gestures.click(list, byName('B'), 'tile');
    h.at(2600);
    expect(h.gestures.click(list, byName('B'), 'tile')).toBe('rename');
    h.at(3200);
    h.gestures.click(list, byName('B'), 'tile');
    h.at(3800);
    expect(h.gestures.click(list, byName('B'), 'tile')).toBe('remembered');
    expect(h.renames).toEqual(['B']);
  });

  it('jumps with Home, End and a page of Page Up and Page Down, clamped', () => {
    const cases: Array<[number, number, number, ListJumpKey, number]> = [
      [5, 20, 8, 'Home', 0],
      [5, 20, 8, 'End', 19],
      [-1, 20, 8, 'End', 19],
      [5, 20, 8, 'PageDown', 13],
      [15, 20, 8, 'PageDown', 19],
      [5, 20, 8, 'PageUp', 0],
      [12, 20, 8, 'PageUp', 4],
      [-1, 20, 8, 'PageDown', 0],
      [-1, 20, 8, 'PageUp', 19],
      [3, 20, 0, 'PageDown', 4],
      [0, 0, 8, 'Home', -1],
    ];
    expect(cases.map(([i, n, page, key]) => resolveListJumpIndex(i, n, page, key))).toEqual(cases.map((c) => c[4]));
  });

  it('moves the selection with the arrow keys', () => {
    expect(
      [
        [-1, 5, 'ArrowDown'],
        [-1, 5, 'ArrowUp'],
        [4, 5, 'ArrowDown'],
        [0, 5, 'ArrowUp'],
        [2, 5, 'ArrowUp'],
        [0, 0, 'ArrowDown'],
      ].map(([i, n, d]) => resolveListArrowNavigationIndex(i as number, n as number, d as 'ArrowUp')),
    ).toEqual([0, 4, 4, 0, 1, -1]);
    const s = new SelectionService();
    expect(moveSelectionByArrow(s, list, 'ArrowUp')?.name).toBe('E');
    expect(moveSelectionByArrow(s, list, 'ArrowUp')?.name).toBe('D');
    s.applyFileSelectionClick(list, byName('B'), true, false); // B focused, D and B selected
    expect(moveSelectionByArrow(s, list, 'ArrowDown')?.name).toBe('C');
    expect([names(s), s.anchorPath]).toEqual([['C'], '/d/C']);
    expect(moveSelectionByArrow(s, [], 'ArrowDown')).toBeNull();
  });
});

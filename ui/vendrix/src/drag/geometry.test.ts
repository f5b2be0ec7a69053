// Pointer positions against row and scope boxes → drops and indicators.
import { describe, expect, it } from 'vitest';
import type { ColumnLayoutIntent } from '../model/layout';
import { resolveDrop, type RowBox, type ScopeBox } from './geometry';

const box = (left: number, top: number, right: number, bottom: number) => ({ left, top, right, bottom });
const root: ScopeBox = { id: 'root', scope: { kind: 'document' }, box: box(0, 0, 800, 600), depth: 0, sidePlacement: true };
const rows: RowBox[] = [
  { id: 'a', depth: 0, box: box(0, 0, 800, 30), scopeId: 'root' },
  { id: 'a1', depth: 1, box: box(20, 30, 800, 60), scopeId: 'root' },
  { id: 'b', depth: 0, box: box(0, 60, 800, 90), scopeId: 'root' },
  { id: 'drag', depth: 0, box: box(0, 90, 800, 120), scopeId: 'root', excluded: true },
];
const lanes: ScopeBox[] = [
  {
    id: 'L1',
    scope: { kind: 'lane', laneId: 'L1' },
    laneId: 'L1',
    groupId: 'G',
    box: box(0, 200, 390, 300),
    depth: 1,
    sidePlacement: true,
  },
  {
    id: 'L2',
    scope: { kind: 'lane', laneId: 'L2' },
    laneId: 'L2',
    groupId: 'G',
    box: box(410, 200, 800, 300),
    depth: 1,
    sidePlacement: true,
  },
];
const laneRow: RowBox = { id: 'x', depth: 0, box: box(0, 200, 390, 230), scopeId: 'L1' };

const all = () => true;
const at = (x: number, y: number, o: Partial<Parameters<typeof resolveDrop>[4]> = {}, scopes = [root], rs = rows) =>
  resolveDrop(x, y, rs, scopes, { draggedId: 'drag', draggedNested: false, allowed: all, ...o });
const placementOf = (i: ColumnLayoutIntent | undefined) =>
  i?.kind === 'tree'
    ? `${i.drop.placement}:${i.drop.targetId}`
    : i?.kind === 'side'
      ? `side-${i.side}:${i.targetId}`
      : i?.kind === 'inside-lane'
        ? `inside:${i.laneId}`
        : null;

describe('drop geometry', () => {
  it.each([
    ['above the centre of the nearest row', 50, 5, 'before:a'],
    ['below the centre', 50, 25, 'after:a'],
    ['nearest centre picks the nested row', 50, 40, 'before:a1'],
    ['beyond the content left plus one level step nests', 44 + 20 + 1, 80, 'nest:b'],
    ['the left band of a wide row gives side-before', 10, 70, 'side-before:b'],
    ['the right band gives side-after', 790, 70, 'side-after:b'],
  ])('%s', (_n, x, y, want) => {
    expect(placementOf(at(x, y, { levelStep: 20 })?.intent)).toBe(want);
  });

  it('asks for outdent only while dragging a nested block, and falls back to a sibling drop', () => {
    expect(placementOf(at(10, 70, { draggedNested: true, levelStep: 20 })?.intent)).toBe('side-before:b');
    const noSide = { ...root, sidePlacement: false };
    expect(placementOf(at(10, 70, { draggedNested: true, levelStep: 20 }, [noSide])?.intent)).toBe('outdent:b');
    expect(placementOf(at(10, 70, { draggedNested: false, levelStep: 20 }, [noSide])?.intent)).toBe('before:b');
    const refusesOutdent = (i: ColumnLayoutIntent) => !(i.kind === 'tree' && i.drop.placement === 'outdent');
    expect(placementOf(at(10, 80, { draggedNested: true, allowed: refusesOutdent }, [noSide])?.intent)).toBe('after:b');
    expect(at(10, 80, { draggedNested: true, allowed: () => false }, [noSide])).toBeNull();
  });

  it('draws nest shifted by one step below the target, with ancestor ticks', () => {
    const r = at(200, 40, { levelStep: 20 }, [{ ...root, sidePlacement: false }])!;
    expect(placementOf(r.intent)).toBe('nest:a1');
    expect(r.indicator).toMatchObject({ style: 'nest', top: 62, left: 20 + 44 + 20, height: 3 });
    expect(r.indicator.ticks).toHaveLength(2);
  });

  it('a pointer in the gap between two lanes shows nothing', () => {
    expect(at(400, 250, {}, [root, ...lanes], [...rows, laneRow])).toBeNull();
  });

  it('an empty lane takes the drop inside it; a lane with rows uses them', () => {
    const r = at(600, 250, {}, [root, ...lanes], [...rows, laneRow])!;
    expect(placementOf(r.intent)).toBe('inside:L2');
    expect(r.indicator).toMatchObject({ top: 202, left: 410 + 44, width: 800 - 454 });
    expect(placementOf(at(50, 220, {}, [root, ...lanes], [...rows, laneRow])?.intent)).toBe('after:x');
    expect(at(600, 250, { allowed: () => false }, [root, ...lanes], [...rows, laneRow])).toBeNull();
  });

  it('an indicator is at least 48 pixels wide', () => {
    const narrow: RowBox[] = [{ id: 'n', depth: 0, box: box(0, 0, 60, 30), scopeId: 'root' }];
    expect(at(30, 5, {}, [{ ...root, sidePlacement: false }], narrow)!.indicator.width).toBe(48);
  });
});

import { describe, expect, it } from 'vitest';
import {
  advanceStatus,
  keyCaps,
  nextChoosable,
  parseNumberInput,
  ratingForClick,
  ratingForKey,
  starFill,
  stepNumber,
  tickIndexFor,
} from './logic';

describe('number input rules', () => {
  it.each<[string, number | undefined, number | undefined, number]>([
    ['abc', 1, 10, 1],
    ['25', 1, 10, 10],
    ['-3', 1, 10, 1],
    ['4.5', 1, 10, 4.5],
    ['', undefined, undefined, 0],
    ['  7 ', undefined, undefined, 7],
    ['x', undefined, 5, 0],
  ])('"%s" within [%s, %s] commits %s', (text, min, max, expected) => {
    expect(parseNumberInput(text, min, max)).toBe(expected);
  });

  it('steps without floating-point drift and clamps', () => {
    expect(stepNumber(0.1, 0.2, 1)).toBe(0.3);
    expect(stepNumber(9.5, 1, 1, 0, 10)).toBe(10);
    expect(stepNumber(0, 1, -1, 0, 10)).toBe(0);
  });
});

describe('status checkbox', () => {
  const states = [
    { key: 'open', label: 'Open' },
    { key: 'started', label: 'Started' },
    { key: 'closed', label: 'Closed' },
  ];
  it.each<[string | null, boolean, string | null]>([
    ['open', false, 'closed'],
    ['started', false, 'closed'],
    ['closed', false, 'open'],
    ['open', true, 'started'],
    ['started', true, 'closed'],
    ['closed', true, 'open'],
    ['elsewhere', false, 'open'],
    [null, true, 'open'],
  ])('from %s (modifier %s) goes to %s', (from, modifier, to) => {
    expect(advanceStatus(from, states, modifier)).toBe(to);
  });
  it('does nothing without states', () => {
    expect(advanceStatus('open', [], false)).toBeNull();
  });
});

describe('choosable navigation', () => {
  const disabled = new Set([2]); // the third of five options
  const can = (i: number) => !disabled.has(i);
  it.each<[number, 1 | -1, number]>([
    [1, 1, 3],
    [4, 1, 0],
    [0, -1, 4],
    [3, -1, 1],
    [-1, 1, 0],
    [-1, -1, 4],
  ])('from %s moving %s lands on %s', (from, dir, to) => {
    expect(nextChoosable(5, from, dir, can)).toBe(to);
  });
  it('finds nothing when nothing can be chosen', () => {
    expect(nextChoosable(3, 0, 1, () => false)).toBe(-1);
  });
});

describe('slider ticks', () => {
  const ticks = [
    { value: 0, label: 'Off' },
    { value: 50, label: 'Half' },
    { value: 100, label: 'Max' },
  ];
  it.each([
    [60, 1],
    [50, 1],
    [25, 0], // equally near 0 and 50: the first
    [99, 2],
    [-5, 0],
  ])('value %s shows at tick %s', (value, index) => {
    expect(tickIndexFor(value, ticks)).toBe(index);
  });
});

describe('star rating', () => {
  it('fills stars for a shown rating', () => {
    expect([1, 2, 3, 4].map((s) => starFill(s, 2.5, true))).toEqual(['filled', 'filled', 'half', 'outline']);
    expect(starFill(3, 2.5, false)).toBe('outline');
  });
  it.each<[number, boolean, boolean, number, number]>([
    [3, false, false, 3, 0],
    [4, true, true, 3, 3.5],
    [4, false, true, 3, 4],
    [2, true, false, 3, 2],
  ])('click on star %s (left half %s, halves %s) at %s reports %s', (star, left, half, current, expected) => {
    expect(ratingForClick(star, left, half, current)).toBe(expected);
  });
  it.each<[string, number, boolean, number | null]>([
    ['ArrowUp', 5, false, 5],
    ['ArrowRight', 3, true, 3.5],
    ['ArrowDown', 0, false, 0],
    ['ArrowLeft', 2, false, 1],
    ['Home', 4, false, 0],
    ['End', 1, false, 5],
    ['a', 1, false, null],
  ])('%s at %s (halves %s) reports %s', (key, current, half, expected) => {
    expect(ratingForKey(key, current, 5, half)).toBe(expected);
  });
});

describe('key caps', () => {
  it('shows symbols on macOS and names elsewhere, ignoring case', () => {
    expect(keyCaps('Mod+Shift+K', true)).toEqual(['⌘', '⇧', 'K']);
    expect(keyCaps('Mod+Shift+K', false)).toEqual(['Ctrl', 'Shift', 'K']);
    expect(keyCaps('mod+enter', true)).toEqual(keyCaps('Mod+Enter', true));
    expect(keyCaps(' alt + delete + f5 ', false)).toEqual(['Alt', 'Del', 'F5']);
  });
});

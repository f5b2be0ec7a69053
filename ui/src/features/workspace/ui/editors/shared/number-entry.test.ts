import { describe, expect, it } from 'vitest';
import {
  applyNumberInput,
  commitNumberEntry,
  numberFromEntry,
  seedNumberEntry,
  toggleNumberSign,
  type NumberEntry,
} from './number-entry.logic';

const entry = (text: string, negative = false): NumberEntry => ({ negative, text });

describe('number entry: what the field accepts', () => {
  it.each<[string, NumberEntry, string, NumberEntry]>([
    ['digits', entry(''), '12', entry('12')],
    ['one decimal point', entry('12'), '12.5', entry('12.5')],
    ['a leading point', entry(''), '.5', entry('.5')],
    ['a letter is refused, the last valid text stays', entry('12'), '12a', entry('12')],
    ['a second point is refused', entry('1.2'), '1.2.', entry('1.2')],
    ['a pasted negative number sets the flag', entry(''), '-12', entry('12', true)],
    ['a "-" inside the text is refused', entry('12'), '1-2', entry('12')],
    ['white space is refused', entry('12'), '12 ', entry('12')],
    ['emptying the field is allowed and keeps the sign', entry('5', true), '', entry('', true)],
    ['an exponent is refused', entry('1'), '1e5', entry('1')],
  ])('%s', (_name, before, input, after) => {
    expect(applyNumberInput(before, input)).toEqual(after);
  });

  it('"-" toggles the sign and leaves the text', () => {
    expect(toggleNumberSign(entry('12'))).toEqual(entry('12', true));
    expect(toggleNumberSign(entry('12', true))).toEqual(entry('12'));
  });
});

describe('number entry: seeding and committing', () => {
  it.each<[number | null | undefined, NumberEntry]>([
    [-3.5, entry('3.5', true)],
    [42, entry('42')],
    [0, entry('0')],
    [null, entry('')],
    [undefined, entry('')],
    [Number.NaN, entry('')],
  ])('seeds %s', (value, expected) => {
    expect(seedNumberEntry(value)).toEqual(expected);
  });

  it.each<[string, NumberEntry, number | null | undefined, { value: number | null } | undefined]>([
    ['"-" then Enter on 12 writes -12', toggleNumberSign(entry('12')), 12, { value: -12 }],
    ['an emptied field writes absent', entry(''), 7, { value: null }],
    ['a lone point writes absent', entry('.'), 7, { value: null }],
    ['a lone point on an empty cell reports nothing', entry('.'), null, undefined],
    ['the unchanged number reports nothing', entry('7'), 7, undefined],
    ['an equal number written differently reports nothing', entry('7.0'), 7, undefined],
    ['an empty field on an empty cell reports nothing', entry('', true), undefined, undefined],
    ['a decimal', entry('0.25'), null, { value: 0.25 }],
  ])('%s', (_name, e, current, expected) => {
    expect(commitNumberEntry(e, current)).toEqual(expected);
  });

  it('reads sign and magnitude as a decimal', () => {
    expect(numberFromEntry(entry('12.50', true))).toBe(-12.5);
    expect(numberFromEntry(entry('.'))).toBeNull();
  });
});

import { describe, expect, it, vi } from 'vitest';
import { containKeysOutsideTextFields, suppressDetailsRowSpaceActivation } from './text-field-keys';

const press = (target: Element, key: string, type = 'keydown') => {
  const e = new KeyboardEvent(type, { key, code: key === ' ' ? 'Space' : key, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
};

describe('Space in rows', () => {
  it.each<[string, string, boolean]>([
    ['an input', '<input>', true],
    ['a text area', '<textarea></textarea>', true],
    ['a select', '<select></select>', true],
    ['an editable element', '<div contenteditable="true"></div>', true],
    ['a plain cell', '<span tabindex="-1"></span>', false],
  ])('the row-level guard stops Space from %s: %s', (_name, html, stopped) => {
    const row = document.createElement('div');
    row.innerHTML = html;
    document.body.appendChild(row);
    const outside = vi.fn();
    document.body.addEventListener('keyup', outside);
    row.addEventListener('keyup', (e) => suppressDetailsRowSpaceActivation(e as KeyboardEvent));
    const e = press(row.firstElementChild!, ' ', 'keyup');
    expect(outside).toHaveBeenCalledTimes(stopped ? 0 : 1);
    expect(e.defaultPrevented).toBe(stopped);
    expect(press(row.firstElementChild!, 'a', 'keyup').defaultPrevented).toBe(false);
    document.body.removeEventListener('keyup', outside);
    row.remove();
  });

  it('a floating editor keeps keys outside its text fields, but lets Escape through', () => {
    const panel = document.createElement('div');
    panel.innerHTML = '<button></button><input>';
    document.body.appendChild(panel);
    const seen: string[] = [];
    const onKey = (e: KeyboardEvent) => seen.push(`${(e.target as Element).tagName}:${e.key}`);
    document.body.addEventListener('keydown', onKey);
    const stop = containKeysOutsideTextFields(panel);
    press(panel.querySelector('button')!, 'Enter');
    press(panel.querySelector('button')!, 'Escape');
    press(panel.querySelector('input')!, 'Enter');
    expect(seen).toEqual(['BUTTON:Escape', 'INPUT:Enter']);
    if (typeof stop === 'function') stop();
    document.body.removeEventListener('keydown', onKey);
    panel.remove();
  });
});

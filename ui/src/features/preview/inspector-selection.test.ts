import { describe, expect, it } from 'vitest';
import { presentedFileTabShows } from './inspector-selection.svelte';

describe('the dock preview and presented file tabs', () => {
  const fileTab = (subjectPath: unknown) => ({ moduleInstance: { type: 'korvel.module.page-tab', state: { subjectPath } } });
  it.each([
    ['a presented file tab on the path', [fileTab('/home/u/a.md')], '/home/u/a.md', true],
    ['the same path with a trailing slash', [fileTab('/home/u/dir/')], '/home/u/dir', true],
    ['a file tab on another path', [fileTab('/home/u/b.md')], '/home/u/a.md', false],
    [
      'another kind of tab',
      [{ moduleInstance: { type: 'korvel.module.help', state: { subjectPath: '/home/u/a.md' } } }],
      '/home/u/a.md',
      false,
    ],
    ['an explorer tab', [{}], '/home/u/a.md', false],
    ['no selection', [fileTab('/home/u/a.md')], undefined, false],
    ['a file tab without a subject', [fileTab('')], '', false],
  ])('%s', (_what, presented, path, hidden) => {
    expect(presentedFileTabShows(presented, path)).toBe(hidden);
  });
});

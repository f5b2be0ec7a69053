import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, waitFor } from '@testing-library/svelte';
import RelationListPanel from './RelationListPanel.svelte';
import {
  RelationChoices,
  RelationSearchGenerations,
  candidateFolderHints,
  candidateTarget,
  emptyCandidatesText,
  normalizeRelationSearchReply,
  relationSearchRequest,
  relationTargetLabel,
  relationTargetOpenPath,
  resolveRelationTargetFolder,
  sameTargetOrder,
  targetFolderOpenPath,
  visibleCandidates,
  type FileBrief,
  type KnownFolder,
  type RelationTarget,
} from './relation-list-panel.logic';
import { withTarget, withoutFile } from './relation-editing';

const WS = 'aaaaaaaa-0000-4000-8000-000000000001';
const known: KnownFolder[] = [
  { workspaceId: WS, path: '/home/u/Projects', name: 'Projects' },
  { workspaceId: 'gone', path: '', name: 'Gone' },
  { workspaceId: 'missing-ws', path: '/mnt/usb/Old', name: 'Old', status: 'missing' },
];
const brief = (id: string, filename = `${id}.md`, path = `/home/u/Projects/${filename}`): FileBrief => ({ id, path, filename });
const folder = { path: '/home/u/Projects', workspaceId: WS };

describe('relation target folder', () => {
  it.each<[string, string | null, string | null, { path: string; workspaceId: string }]>([
    ['the known folder of the id wins over the configured path', WS, '/old/place', { path: '/home/u/Projects', workspaceId: WS }],
    ['a known id without a path falls back to the configured path', 'gone', '/x', { path: '/x', workspaceId: 'gone' }],
    ['without an id the known folder at the path gives it', null, '/home/u/Projects/', { path: '/home/u/Projects/', workspaceId: WS }],
    ['nothing known: the path as configured and no id', null, '/elsewhere', { path: '/elsewhere', workspaceId: '' }],
  ])('%s', (_name, id, collection, expected) => {
    expect(resolveRelationTargetFolder(known, id, collection)).toEqual(expected);
  });
});

describe('relation candidates and choices', () => {
  it('hides the current targets and what was chosen here, by identity', () => {
    const targets = [candidateTarget(brief('f1'), folder)];
    const choices = new RelationChoices();
    choices.choose(brief('f2'), folder);
    const shown = visibleCandidates([brief('f1'), brief('f2'), brief('f3')], targets, choices.chosen, folder);
    expect(shown.map((f) => f.id)).toEqual(['f3']);
    // The same member id in another workspace is another target.
    const elsewhere = { path: '/copy', workspaceId: 'other' };
    expect(visibleCandidates([brief('f1')], targets, new Set(), elsewhere).map((f) => f.id)).toEqual(['f1']);
  });

  it('candidates that share a file name show their folder under the target root; unique names none', () => {
    const files = [
      { id: 'a', path: '/t/People/Ann/contact.txt', filename: 'contact.txt' },
      { id: 'b', path: '/t/People/Bob/contact.txt', filename: 'contact.txt' },
      { id: 'c', path: '/t/contact.txt', filename: 'contact.txt' },
      { id: 'd', path: '/t/notes.md', filename: 'notes.md' },
    ];
    expect([...candidateFolderHints(files, '/t/')]).toEqual([
      ['a', 'People/Ann'],
      ['b', 'People/Bob'],
      ['c', '/'],
    ]);
  });

  it('reports a candidate chosen twice quickly once, and again after its removal', () => {
    const choices = new RelationChoices();
    const first = choices.choose(brief('f1'), folder);
    expect(first).toEqual({
      workspacePath: '/home/u/Projects',
      targetWorkspaceId: WS,
      fileId: 'f1',
      filePath: '/home/u/Projects/f1.md',
      filename: 'f1.md',
      isDir: false,
    });
    expect(choices.choose(brief('f1'), folder)).toBeNull();
    choices.forget('f1');
    expect(choices.choose(brief('f1'), folder)).not.toBeNull();
  });

  it('builds a target without a workspace id when none is known', () => {
    expect(candidateTarget(brief('f1'), { path: '/p', workspaceId: '' })).not.toHaveProperty('targetWorkspaceId');
  });

  it('appends a target unless its identity is present, and removes every target of a file id', () => {
    const a = candidateTarget(brief('f1'), folder);
    const b = candidateTarget(brief('f2'), folder);
    expect(withTarget([a], { ...a, filename: 'renamed.md' })).toEqual([a]);
    expect(withTarget([a], b)).toEqual([a, b]);
    const twin = { ...a, targetWorkspaceId: 'other', workspacePath: '/copy' };
    expect(withoutFile([a, b, twin], 'f1')).toEqual([b]);
    expect(sameTargetOrder([a, b], [{ ...a }, { ...b }])).toBe(true);
    expect(sameTargetOrder([a, b], [b, a])).toBe(false);
  });

  it('applies only the latest search generation', () => {
    const g = new RelationSearchGenerations();
    const first = g.next();
    const second = g.next();
    expect(g.isLatest(first)).toBe(false);
    expect(g.isLatest(second)).toBe(true);
  });

  it('sends no search without a target workspace id, and reads replies defensively', () => {
    expect(relationSearchRequest('', 'x')).toBeNull();
    expect(relationSearchRequest(WS, 'x')).toEqual({ request: { targetWorkspaceId: WS, query: 'x', limit: 100 } });
    expect(normalizeRelationSearchReply({ state: 'weird', files: [{ id: 1 }, brief('f1')] })).toEqual({
      state: 'notFound',
      files: [{ ...brief('f1'), isDir: false }],
    });
    expect(emptyCandidatesText('ready', ' ')).toBe('No items available');
    expect(emptyCandidatesText('ready', 'zz')).toBe('No matching items');
    expect(emptyCandidatesText('unavailable', '')).toBe('Target workspace is unavailable');
    expect(emptyCandidatesText('notFound', '')).toBe('Target workspace was not found');
  });
});

describe('opening relation targets', () => {
  const target = (over: Partial<RelationTarget>): RelationTarget => ({
    workspacePath: '/home/u/Projects',
    targetWorkspaceId: WS,
    fileId: 'f1',
    filePath: 'docs/a.md',
    filename: 'a.md',
    ...over,
  });

  it.each<[string, Partial<RelationTarget>, string | null]>([
    ['a relative path inside the known root', {}, '/home/u/Projects/docs/a.md'],
    ['an absolute path as stored', { filePath: ' /home/u/Projects/b.md ' }, '/home/u/Projects/b.md'],
    ['a workspace id no known folder has', { targetWorkspaceId: 'unknown' }, null],
    ['a known folder without a path', { targetWorkspaceId: 'gone' }, null],
    ['a known folder marked missing', { targetWorkspaceId: 'missing-ws', workspacePath: '/mnt/usb/Old' }, null],
    ['an empty file path', { filePath: '  ' }, null],
    ['a relative path that leaves the root', { filePath: '../../etc/passwd' }, null],
    [
      "no id: the target's own folder path",
      { targetWorkspaceId: undefined, workspacePath: '/srv/Other', filePath: 'x.txt' },
      '/srv/Other/x.txt',
    ],
  ])('%s', (_name, over, expected) => {
    expect(relationTargetOpenPath(target(over), known)).toBe(expected);
  });

  it('labels targets whose folder cannot be reached', () => {
    expect(relationTargetLabel(target({ targetWorkspaceId: 'unknown' }), known, false)).toBe('a (Not found)');
    expect(relationTargetLabel(target({ targetWorkspaceId: 'gone' }), known, true)).toBe('a.md (Unavailable)');
    expect(relationTargetLabel(target({}), known, false)).toBe('a');
    expect(relationTargetLabel(target({ filename: 'notes.d', isDir: true }), known, false)).toBe('notes.d');
  });

  it('opens the target folder by its known path unless it is missing', () => {
    expect(targetFolderOpenPath({ path: '/x', workspaceId: WS }, known)).toBe('/home/u/Projects');
    expect(targetFolderOpenPath({ path: '/mnt/usb/Old', workspaceId: 'missing-ws' }, known)).toBeNull();
    expect(targetFolderOpenPath({ path: '/mnt/usb/Old', workspaceId: '' }, known)).toBeNull();
    expect(targetFolderOpenPath({ path: '/free', workspaceId: '' }, known)).toBe('/free');
  });
});

describe('RelationListPanel', () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  }

  it('drops a reply that arrives after a newer one', async () => {
    const replies: Array<ReturnType<typeof deferred<unknown>>> = [];
    const search = vi.fn(() => {
      const d = deferred<unknown>();
      replies.push(d);
      return d.promise;
    });
    const view = render(RelationListPanel, {
      props: { targets: [], folder, onselect: vi.fn(), onremove: vi.fn(), search, autoFocus: false },
    });
    const input = view.getByLabelText('Search items...') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: 'a' } });
    await fireEvent.input(input, { target: { value: 'ab' } });
    expect(search).toHaveBeenCalledTimes(3);
    expect(search).toHaveBeenLastCalledWith({ request: { targetWorkspaceId: WS, query: 'ab', limit: 100 } });
    replies[2].resolve({ state: 'ready', files: [brief('new')] });
    await waitFor(() => expect(view.container.querySelector('[data-relation-candidate="new"]')).not.toBeNull());
    replies[1].resolve({ state: 'ready', files: [brief('stale')] });
    replies[0].resolve({ state: 'unavailable', files: [] });
    await new Promise((r) => setTimeout(r, 10));
    expect([...view.container.querySelectorAll('[data-relation-candidate]')].map((e) => e.getAttribute('data-relation-candidate'))).toEqual(
      ['new'],
    );
  });

  it('reports a candidate clicked twice once, hides it at once and clears the search text', async () => {
    const onselect = vi.fn();
    const search = vi.fn(async () => ({ state: 'ready', files: [brief('f1'), brief('f2')] }));
    const view = render(RelationListPanel, { props: { targets: [], folder, onselect, onremove: vi.fn(), search, autoFocus: false } });
    const input = view.getByLabelText('Search items...') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: 'f' } });
    const row = await waitFor(() => view.container.querySelector('[data-relation-candidate="f1"]') as HTMLElement);
    row.click();
    row.click();
    await waitFor(() => expect(view.container.querySelector('[data-relation-candidate="f1"]')).toBeNull());
    expect(onselect).toHaveBeenCalledTimes(1);
    expect(onselect.mock.calls[0][0]).toMatchObject({ fileId: 'f1', targetWorkspaceId: WS });
    expect(input.value).toBe('');
    expect(search).toHaveBeenCalledTimes(2);
  });

  it('keeps the state and empties the list when a search fails, and sends nothing without a workspace id', async () => {
    let fail = false;
    const search = vi.fn(async () => {
      if (fail) throw new Error('boom');
      return { state: 'unavailable', files: [] };
    });
    const view = render(RelationListPanel, {
      props: { targets: [], folder, onselect: vi.fn(), onremove: vi.fn(), search, autoFocus: false },
    });
    await waitFor(() => expect(view.container.textContent).toContain('Target workspace is unavailable'));
    fail = true;
    await fireEvent.input(view.getByLabelText('Search items...'), { target: { value: 'x' } });
    await waitFor(() => expect(search).toHaveBeenCalledTimes(2));
    await new Promise((r) => setTimeout(r, 0));
    expect(view.container.textContent).toContain('Target workspace is unavailable');

    const none = vi.fn();
    const other = render(RelationListPanel, {
      props: { targets: [], folder: { path: '/p', workspaceId: '' }, onselect: vi.fn(), onremove: vi.fn(), search: none, autoFocus: false },
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(none).not.toHaveBeenCalled();
    expect(other.container.textContent).toContain('No items available');
  });
});

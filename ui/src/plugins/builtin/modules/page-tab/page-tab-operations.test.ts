import { describe, expect, it } from 'vitest';
import { PageTabOperations, type OpenPageTab } from '$app_core/modules/page-tab-operations';
import { confirmClosePageTab, isPageTabDirty, isPageTabReplaceable, type PageBodyDocument, type PageTabCloseDeps } from './page-tab-close';
import type { PageTabState } from '$app_core/modules/page-tab-state';

function harness(initial: OpenPageTab[] = []) {
  const tabs = initial.map((t) => ({ ...t }));
  const log: string[] = [];
  const opened: Array<{ state: PageTabState; options: unknown }> = [];
  const ops = new PageTabOperations<OpenPageTab>({
    pageTabs: () => tabs,
    tab: (id) => tabs.find((t) => t.tabId === id),
    setTabState: (id, state) => {
      const t = tabs.find((x) => x.tabId === id)!;
      t.state = state;
      log.push(`set ${id}`);
    },
    switchToTab: (id) => log.push(`switch ${id}`),
    groupOfPane: (paneId) => (paneId === 'pane-1' ? 'group-1' : undefined),
    openInCenter: async (state, options) => {
      opened.push({ state, options });
      const tab = { tabId: `t${tabs.length + 1}`, instanceId: `i${tabs.length + 1}`, state };
      tabs.push(tab);
      return tab;
    },
    resolvePreviewProvider: (path) => (path.endsWith('.pdf') ? 'korvel.pdf' : undefined),
    finalizePreviewProvider: async (provider, path) => {
      log.push(`finalize ${provider} ${path}`);
      return true;
    },
    log: (m) => log.push(m),
  });
  return { ops, tabs, log, opened };
}

const member = { workspaceId: 'ws1', workspaceRootPath: '/w', fileId: 'm1' };

describe('opening page tabs', () => {
  it('opens a new tab in Page mode in the originating pane group, with a resolved provider', async () => {
    const h = harness();
    const tab = await h.ops.openPageTab({ subjectPath: '/w/a.pdf', ...member, originatingPaneId: 'pane-1', skipReplacement: true });
    expect(tab.tabId).toBe('t1');
    expect(h.opened[0]).toEqual({
      state: { subjectPath: '/w/a.pdf', contentMode: 'page', ...member, originatingPaneId: 'pane-1', previewProviderId: 'korvel.pdf' },
      options: { sourceGroupId: 'group-1', skipReplacement: true },
    });
  });

  it('focuses and updates the tab of the same path, and the tab of the same member opened from another path', async () => {
    const h = harness([
      { tabId: 'a', instanceId: 'ia', state: { subjectPath: '/w/a.pdf', contentMode: 'file', bodyMode: 'raw' } },
      { tabId: 'b', instanceId: 'ib', state: { subjectPath: '/w/old.txt', contentMode: 'file', ...member, fileId: 'm2' } },
    ]);
    expect((await h.ops.openPageTab({ subjectPath: '/w/a.pdf/', ...member })).tabId).toBe('a');
    expect(h.tabs[0].state).toMatchObject({ contentMode: 'page', bodyMode: 'raw', fileId: 'm1' });
    expect((await h.ops.openPageTab({ subjectPath: '/w/new.txt', ...member, fileId: 'm2' })).tabId).toBe('b');
    expect(h.opened).toEqual([]);
    expect(h.log).toEqual(['set a', 'switch a', 'set b', 'switch b']);
  });

  it('finishes the previous provider when the open brings another one', async () => {
    const h = harness([{ tabId: 'a', instanceId: 'ia', state: { subjectPath: '/w/a.md', previewProviderId: 'korvel.text' } }]);
    await h.ops.openPageTab({ subjectPath: '/w/a.md', contentMode: 'file', previewProviderId: 'korvel.markdown.preview' });
    expect(h.log[0]).toBe('finalize korvel.text /w/a.md');
    expect(h.tabs[0].state).toMatchObject({ previewProviderId: 'korvel.markdown.preview', contentMode: 'file' });
  });

  it('refuses an open without a subject', async () => {
    await expect(harness().ops.openPageTab({ subjectPath: ' ' })).rejects.toThrow('A page tab needs a file or folder to show');
  });
});

describe('changing open page tabs', () => {
  it('merges patches, removes fields patched to undefined, and ignores unknown instances', () => {
    const h = harness([{ tabId: 'a', instanceId: 'ia', state: { subjectPath: '/a', focusEditor: true, scrollTop: 10 } }]);
    h.ops.updatePageTabState('ia', { scrollTop: 40, bodyMode: 'raw' });
    h.ops.clearPageTabFocusEditor('ia');
    expect(h.tabs[0].state).toEqual({ subjectPath: '/a', contentMode: 'file', scrollTop: 40, bodyMode: 'raw' });
    expect(h.ops.updatePageTabState('nope', { scrollTop: 1 })).toBe(false);
    // A patch that changes nothing schedules no save.
    const saves = h.log.length;
    h.ops.updatePageTabState('ia', { scrollTop: 40 });
    expect(h.log.length).toBe(saves);
  });

  it('follows a rename of the subject or a folder above it, and promotes members of a workspace', () => {
    const h = harness([
      { tabId: 'a', instanceId: 'ia', state: { subjectPath: '/w/a.pdf', ...member } },
      { tabId: 'b', instanceId: 'ib', state: { subjectPath: '/p/b.txt' } },
    ]);
    expect(h.ops.relocatePageTabPaths('/w', '/v')).toBe(1);
    expect(h.tabs[0].state).toMatchObject({ subjectPath: '/v/a.pdf', workspaceRootPath: '/v', fileId: 'm1' });
    expect(
      h.ops.promotePageTabsForWorkspace({ workspaceId: 'ws2', workspacePath: '/p', files: [{ id: 'm9', path: '/p/b.txt', isDir: false }] }),
    ).toBe(1);
    expect(h.tabs[1].state).toMatchObject({ workspaceId: 'ws2', workspaceRootPath: '/p', fileId: 'm9', subjectIsDir: false });
  });
});

describe('page tab close rules', () => {
  function deps(doc: Partial<PageBodyDocument> | undefined, session = { replaceable: true, finalizes: true, dirty: false }) {
    const calls: string[] = [];
    const body = doc && { isDirty: false, saving: false, autosavePauseReason: null, finalize: async () => true, ...doc };
    const d: PageTabCloseDeps = {
      markdownDocument: (p) => (calls.push(`md ${p}`), body),
      noteDocument: (p, r) => (calls.push(`note ${p} ${r}`), body),
      sessions: {
        isReplaceableForPath: () => session.replaceable,
        finalizePath: async (p) => (calls.push(`session ${p}`), session.finalizes),
        isDirtyForPath: () => session.dirty,
      },
    };
    return { d, calls };
  }
  const stableNote = { subjectPath: '/w/a.pdf', ...member };

  it.each([
    ['no subject', { subjectPath: '' }, undefined, true],
    ['a path tab asks the preview session', { subjectPath: '/p/a.txt' }, { isDirty: true }, true],
    ['a clean note', stableNote, {}, true],
    ['a dirty note', stableNote, { isDirty: true }, false],
    ['a saving note', stableNote, { saving: true }, false],
    ['a paused note', stableNote, { autosavePauseReason: 'conflict' }, false],
  ])('replaceable: %s', (_label, state, doc, expected) => {
    expect(isPageTabReplaceable(state, deps(doc as never).d)).toBe(expected);
  });

  it('closing a stable tab finishes the body document before the preview session; a refusal stops there', async () => {
    const ok = deps({});
    expect(await confirmClosePageTab({ subjectPath: '/w/n.md', ...member }, ok.d)).toBe(true);
    expect(ok.calls).toEqual(['md /w/n.md', 'session /w/n.md']);
    const refused = deps({ finalize: async () => false });
    expect(await confirmClosePageTab(stableNote, refused.d)).toBe(false);
    expect(refused.calls).toEqual(['note /w/a.pdf /w']);
    const path = deps(undefined, { replaceable: true, finalizes: false, dirty: false });
    expect(await confirmClosePageTab({ subjectPath: '/p/a.txt' }, path.d)).toBe(false);
    expect(path.calls).toEqual(['session /p/a.txt']);
  });

  it('is dirty while the body or the preview session is', () => {
    expect(isPageTabDirty(stableNote, deps({ isDirty: true }).d)).toBe(true);
    expect(isPageTabDirty(stableNote, deps({}).d)).toBe(false);
    expect(isPageTabDirty({ subjectPath: '/p/a' }, deps(undefined, { replaceable: true, finalizes: true, dirty: true }).d)).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { AuthorWorkspace, NO_MAIN_WINDOW } from './author-workspace.svelte';
import { AUTHOR_EVENTS, type AuthorSelectionPickPayload, type AuthorTutorialRecord } from './author-types';
import type { AuthorFileOps } from './author-save-service';
import { applyHelpSpotPatch, applyTourTargetPatch, removeHelpSpotMarks, slugify } from './author-patches';

const ROOT = '/src/ui';

/** An in-memory source tree; every write or outside edit moves the modification time on. */
function tree(initial: Record<string, string>) {
  let clock = 1000;
  const files = new Map<string, { text: string; modified: number }>();
  for (const [p, text] of Object.entries(initial)) files.set(`${ROOT}/${p}`, { text, modified: clock++ });
  const writes: string[] = [];
  const trashed: string[] = [];
  const ops: AuthorFileOps = {
    async resolve(root, rel) {
      if (root !== ROOT || rel.startsWith('/') || rel.split('/').includes('..'))
        throw new Error(`Author path ${rel} is outside the project root`);
      return `${root}/${rel}`;
    },
    async read(path) {
      const f = files.get(path);
      if (!f) throw new Error(`Failed to read ${path}: No such file or directory`);
      return f.text;
    },
    async write(path, text) {
      writes.push(path.slice(ROOT.length + 1));
      files.set(path, { text, modified: clock++ });
    },
    async stat(path) {
      const f = files.get(path);
      if (!f) throw new Error(`Failed to stat ${path}`);
      return { size: new TextEncoder().encode(f.text).length, modified: f.modified };
    },
    async trash(path) {
      trashed.push(path.slice(ROOT.length + 1));
      files.delete(path);
    },
  };
  return {
    ops,
    writes,
    trashed,
    text: (rel: string) => files.get(`${ROOT}/${rel}`)?.text,
    editOutside: (rel: string, text: string) => files.set(`${ROOT}/${rel}`, { text, modified: clock++ }),
  };
}

const COMPONENT = `<script lang="ts">
  import { Button } from 'ostrelan-ui';
</script>

<div class="bar" data-tour="pathbar-sort-filter">
  <Button>Sort</Button>
</div>
`;

const TABLE = JSON.stringify({
  spots: [
    { id: 'pathbar.toolbar', hostFile: 'src/Bar.svelte', content: { label: 'Path bar', shortDescription: 's', extendedDescription: 'e' } },
  ],
});

const TUTORIAL: AuthorTutorialRecord = {
  id: 'welcome',
  title: 'Welcome',
  description: '',
  icon: 'workspace',
  trigger: { kind: 'first-run' },
  steps: [
    { id: 'intro', surface: 'modal', title: 'Hi', description: '' },
    { id: 'sort', surface: 'tour', title: 'Sort', description: '', tourTargetId: 'pathbar-sort-filter', hostFile: 'src/Bar.svelte' },
  ],
};

function pick(over: Partial<AuthorSelectionPickPayload>): AuthorSelectionPickPayload {
  return {
    sessionId: 's1',
    mode: 'help',
    dataHelpId: null,
    helpId: null,
    dataTour: null,
    tourTargetId: null,
    tagName: 'button',
    ariaLabel: null,
    className: '',
    textPreview: '',
    sourceLoc: null,
    hostFileHint: 'src/Bar.svelte',
    ...over,
  };
}

async function workspace(files: Record<string, string>, opts: { main?: boolean; tutorials?: AuthorTutorialRecord[] } = {}) {
  const t = tree(files);
  const sent: Array<[string, unknown]> = [];
  const handlers = new Map<string, (p: unknown) => void>();
  let n = 0;
  const ws = new AuthorWorkspace({
    fileOps: t.ops,
    hasMainWindow: async () => opts.main ?? true,
    emit: (e, p) => void sent.push([e, p]),
    listen: async (e, h) => {
      handlers.set(e, h as (p: unknown) => void);
      return () => handlers.delete(e);
    },
    tutorials: () => structuredClone(opts.tutorials ?? [TUTORIAL]),
    uuid: () => `s${++n}`,
  });
  await ws.init(ROOT);
  const fire = async (event: string, payload: unknown) => {
    handlers.get(event)?.(payload);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { ws, t, sent, fire };
}

describe('author workspace saves', () => {
  it('writes the help spot table with tabs and patches the host file', async () => {
    const { ws, t } = await workspace({ 'src/authoring/help-spots.json': TABLE, 'src/Bar.svelte': COMPONENT });
    expect(ws.helpSpots.map((s) => s.id)).toEqual(['pathbar.toolbar']);
    expect(ws.selectedHelpId).toBe('pathbar.toolbar');
    ws.updateHelpSpot('pathbar.toolbar', (s) => {
      s.content.label = 'Path bar!';
      s.sourceLoc = { file: 'src/Bar.svelte', line: 5, column: 1 };
    });
    await ws.saveHelpSpots();
    expect(ws.saveError).toBeNull();
    expect(ws.saveMessage).toBe('Help spots saved. Reload the main Korvel window to see changes.');
    const table = t.text('src/authoring/help-spots.json')!;
    expect(table.endsWith('}\n')).toBe(true);
    expect(table).toContain('\n\t"spots": [\n\t\t{');
    expect(JSON.parse(table).spots[0]).toEqual({
      id: 'pathbar.toolbar',
      hostFile: 'src/Bar.svelte',
      content: { label: 'Path bar!', shortDescription: 's', extendedDescription: 'e' },
    });
    const bar = t.text('src/Bar.svelte')!;
    expect(bar).toContain('<div data-help-id="pathbar.toolbar" {@attach helpById("pathbar.toolbar")} class="bar"');
    expect(bar).toContain("  import { helpById } from '$features/help/help-spots';\n</script>");
    // Saving again changes nothing in the component.
    const before = t.writes.length;
    await ws.saveHelpSpots();
    expect(t.writes.slice(before)).toEqual(['src/authoring/help-spots.json']);
  });

  it('refuses to overwrite a file edited elsewhere after the window opened, until it is reopened', async () => {
    const files = { 'src/authoring/help-spots.json': TABLE, 'src/Bar.svelte': COMPONENT };
    const { ws, t } = await workspace(files);
    t.editOutside('src/Bar.svelte', COMPONENT.replace('Sort', 'Sort!'));
    await ws.saveHelpSpots();
    expect(ws.saveError).toBe('File changed on disk since edit started: src/Bar.svelte. Reload in the author window and try again.');
    expect(t.text('src/Bar.svelte')).toBe(COMPONENT.replace('Sort', 'Sort!'));
    // The same size with a newer time is a change as well.
    const again = await workspace(files);
    again.t.editOutside('src/authoring/help-spots.json', TABLE.replace('Path bar', 'Path baz'));
    await again.ws.saveHelpSpots();
    expect(again.ws.saveError).toMatch(/^File changed on disk since edit started: src\/authoring\/help-spots\.json\./);
    // A window opened after the edit takes fresh snapshots.
    const fresh = await workspace({ 'src/authoring/help-spots.json': TABLE, 'src/Bar.svelte': COMPONENT.replace('Sort', 'Sort!') });
    await fresh.ws.saveHelpSpots();
    expect(fresh.ws.saveError).toBeNull();
  });

  it('needs a host file, and reports a missing one with its message', async () => {
    const { ws } = await workspace({ 'src/authoring/help-spots.json': TABLE });
    ws.updateHelpSpot('pathbar.toolbar', (s) => (s.hostFile = '  '));
    await ws.saveHelpSpots();
    expect(ws.saveError).toBe('Host file is required before saving a help spot.');
    ws.updateHelpSpot('pathbar.toolbar', (s) => (s.hostFile = 'src/Missing.svelte'));
    await ws.saveHelpSpots();
    expect(ws.saveError).toMatch(/^Failed to read \/src\/ui\/src\/Missing\.svelte/);
    expect(ws.helpSpots).toHaveLength(1);
  });

  it('leaves a component whose tour target is present byte for byte, and deletes a tutorial with its marks', async () => {
    const { ws, t } = await workspace({ 'src/Bar.svelte': COMPONENT, 'src/authoring/tutorials/welcome.json': JSON.stringify(TUTORIAL) });
    await ws.saveTutorial();
    expect(ws.saveError).toBeNull();
    expect(t.writes).toEqual(['src/authoring/tutorials/welcome.json']);
    expect(t.text('src/Bar.svelte')).toBe(COMPONENT);
    expect(JSON.parse(t.text('src/authoring/tutorials/welcome.json')!)).toEqual(TUTORIAL);

    await ws.deleteTutorial('welcome');
    expect(ws.saveMessage).toBe('Deleted tutorial "welcome". Reload the main window.');
    expect(t.text('src/Bar.svelte')).not.toContain('data-tour');
    expect(t.trashed).toEqual(['src/authoring/tutorials/welcome.json']);
    expect(ws.tutorials).toEqual([]);
  });

  it('makes new tutorials and steps with unique ids', async () => {
    const { ws } = await workspace({}, { tutorials: [] });
    ws.newTutorial();
    ws.newTutorial();
    expect(ws.tutorials.map((x) => x.id)).toEqual(['new-tutorial', 'new-tutorial-2']);
    expect(ws.saveMessage).toBe('Created tutorial draft "new-tutorial-2". Edit steps, then Save tutorial.');
    ws.addStep('tour');
    ws.addStep('tour');
    ws.addStep('modal');
    expect(ws.selectedTutorial!.steps.map((s) => s.id)).toEqual(['intro', 'tour', 'tour-2', 'modal']);
    ws.moveStep('modal', -1);
    ws.moveStep('intro', -1);
    ws.removeStep('tour');
    expect(ws.selectedTutorial!.steps.map((s) => s.id)).toEqual(['intro', 'modal', 'tour-2']);
  });
});

describe('author picking', () => {
  it('ignores a late answer to an earlier request and creates the spot from the current one', async () => {
    const { ws, sent, fire } = await workspace({ 'src/authoring/help-spots.json': TABLE });
    await ws.arm('help', { intent: 'create' });
    await ws.arm('help', { intent: 'create' });
    expect(sent.map(([e, p]) => [e, p])).toEqual([
      [AUTHOR_EVENTS.arm, { sessionId: 's1', mode: 'help' }],
      [AUTHOR_EVENTS.arm, { sessionId: 's2', mode: 'help' }],
    ]);
    await fire(AUTHOR_EVENTS.picked, pick({ sessionId: 's1', textPreview: 'Old' }));
    expect(ws.helpSpots).toHaveLength(1);
    await fire(
      AUTHOR_EVENTS.picked,
      pick({ sessionId: 's2', textPreview: 'Sort & filter', sourceLoc: { file: 'src/Bar.svelte', line: 6, column: 3 } }),
    );
    expect(sent.at(-1)).toEqual([AUTHOR_EVENTS.disarm, {}]);
    expect(ws.selectionSessionId).toBeNull();
    expect(ws.selectedHelpSpot).toMatchObject({
      id: 'sort-filter',
      hostFile: 'src/Bar.svelte',
      content: { label: 'Sort & filter' },
      sourceLoc: { line: 6 },
    });
    expect(ws.saveMessage).toBe('Created help spot draft "sort-filter". Edit copy, then Save help spots.');
  });

  it('hears a pick armed while the file snapshots are still being taken', async () => {
    const t = tree({ 'src/authoring/help-spots.json': TABLE, 'src/Bar.svelte': COMPONENT });
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const handlers = new Map<string, (p: unknown) => void>();
    const ws = new AuthorWorkspace({
      fileOps: { ...t.ops, stat: async (path) => (await slow, t.ops.stat(path)) },
      hasMainWindow: async () => true,
      emit: () => {},
      listen: async (e, h) => {
        handlers.set(e, h as (p: unknown) => void);
        return () => handlers.delete(e);
      },
      tutorials: () => [],
      uuid: () => 's1',
    });
    const loading = ws.init(ROOT);
    await new Promise((r) => setTimeout(r, 0));
    await ws.arm('help', { intent: 'create' });
    handlers.get(AUTHOR_EVENTS.picked)?.(pick({ sessionId: 's1', textPreview: 'Early' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(ws.saveMessage).toBe('Created help spot draft "early". Edit copy, then Save help spots.');
    release();
    await loading;
  });

  it('proposes an element’s help id and refuses one already in the table', async () => {
    const { ws, fire } = await workspace({ 'src/authoring/help-spots.json': TABLE });
    await ws.arm('help', { intent: 'create' });
    await fire(AUTHOR_EVENTS.picked, pick({ sessionId: 's1', dataHelpId: 'pathbar.toolbar', textPreview: 'x' }));
    expect(ws.saveError).toBe('Help spot id already exists: pathbar.toolbar');
    expect(ws.helpSpots).toHaveLength(1);
  });

  it('applies a pick to the remembered step, reports failures and cancels', async () => {
    const { ws, sent, fire } = await workspace({});
    await ws.arm('tutorial', { stepId: 'sort' });
    await fire(AUTHOR_EVENTS.pickFailed, { sessionId: 'other', message: 'nope' });
    expect(ws.saveError).toBeNull();
    await fire(AUTHOR_EVENTS.pickFailed, { sessionId: 's1', message: 'Nothing to pick there' });
    expect(ws.saveError).toBe('Nothing to pick there');
    await fire(
      AUTHOR_EVENTS.picked,
      pick({ sessionId: 's1', mode: 'tutorial', tourTargetId: 'file-browser', hostFileHint: 'src/Files.svelte' }),
    );
    expect(ws.selectedTutorial!.steps[1]).toMatchObject({ tourTargetId: 'file-browser', hostFile: 'src/Files.svelte' });
    expect(ws.saveMessage).toBe('Updated step "sort" target. Save tutorial to write files.');

    await ws.arm('tutorial', { stepId: 'sort' });
    const count = sent.length;
    await fire(AUTHOR_EVENTS.cancel, {});
    expect(ws.selectionSessionId).toBeNull();
    await ws.disarm();
    expect(sent.length).toBe(count);
  });

  it('says so when no main window is open', async () => {
    const { ws, sent } = await workspace({}, { main: false });
    await ws.arm('help', { intent: 'create' });
    expect(ws.saveError).toBe(NO_MAIN_WINDOW);
    expect(sent).toEqual([]);
    expect(ws.selectionSessionId).toBeNull();
  });
});

describe('component patches', () => {
  it('slugs', () => {
    expect(slugify('Sort & filter')).toBe('sort-filter');
    expect(slugify('  --Ünï  code!! ')).toBe('n-code');
    expect(slugify('x'.repeat(60))).toHaveLength(48);
  });

  it.each([
    [
      'rewrites the older form and its import',
      `<script>\n  import { help } from '$shared/attachments/help';\n  import { helpContent } from '$core/help';\n</script>\n<nav data-help-id="a" {@attach help(helpContent('a'))}></nav>\n`,
      `<script>\n  import { helpById } from '$shared/attachments/help';\n</script>\n<nav data-help-id="a" {@attach helpById("a")}></nav>\n`,
    ],
    [
      'keeps the one import of a component that already has a spot',
      `<script>\n  import { helpById } from '$features/help/help-spots';\n</script>\n<nav {@attach helpById('b')}>\n  <ul {@attach helpById('a')}></ul>\n</nav>\n`,
      `<script>\n  import { helpById } from '$features/help/help-spots';\n</script>\n<nav {@attach helpById('b')}>\n  <ul data-help-id="a" {@attach helpById("a")}></ul>\n</nav>\n`,
    ],
    [
      'normalises single quotes',
      `<nav data-help-id="a" {@attach helpById('a')}></nav>\n`,
      `<nav data-help-id="a" {@attach helpById("a")}></nav>\n`,
    ],
    [
      'prefers the tag of the spot’s tour target and skips the script block',
      `<script>\n  const x = '<b>';\n</script>\n<div>\n  <section\n    class="s"\n    data-tour="t1">hi</section>\n</div>\n`,
      `<script>\n  const x = '<b>';\n  import { helpById } from '$features/help/help-spots';\n</script>\n<div>\n  <section data-help-id="a"\n    class="s"\n    data-tour="t1"\n\t\t{@attach helpById("a")}>hi</section>\n</div>\n`,
      { tourTargetId: 't1' },
    ],
    [
      'puts it on the element at the source location',
      `<div>\n  <span>x</span>\n</div>\n`,
      `<div>\n  <span data-help-id="a" {@attach helpById("a")}>x</span>\n</div>\n`,
      { sourceLoc: { file: 'f', line: 2, column: 3 } },
    ],
  ] as Array<[string, string, string, object?]>)('help spot patch %s', (_l, text, want, extra = {}) => {
    expect(applyHelpSpotPatch(text, { id: 'a', hostFile: 'f', ...extra })).toBe(want);
  });

  it('fails without an insertion point and removes the marks again', () => {
    expect(() => applyHelpSpotPatch('just text\n', { id: 'a', hostFile: 'src/X.svelte' })).toThrow(
      'Could not find an insertion point in src/X.svelte for help spot a',
    );
    const patched = applyHelpSpotPatch(`<script>\n  let a = 1;\n</script>\n<div>x</div>\n`, { id: 'a', hostFile: 'f' });
    expect(removeHelpSpotMarks(patched, 'a')).toBe(`<script>\n  let a = 1;\n</script>\n<div>x</div>\n`);
  });

  it("keeps a frame component's own help import with a new spot and drops it with the last one", () => {
    const text = `<script>\n  import { helpById } from '$app_core/shell/help-spots';\n</script>\n<nav {@attach helpById('b')}>\n  <ul></ul>\n</nav>\n`;
    const patched = applyHelpSpotPatch(text, { id: 'a', hostFile: 'f', sourceLoc: { file: 'f', line: 5, column: 3 } });
    expect(patched).toBe(
      `<script>\n  import { helpById } from '$app_core/shell/help-spots';\n</script>\n<nav {@attach helpById('b')}>\n  <ul data-help-id="a" {@attach helpById("a")}></ul>\n</nav>\n`,
    );
    expect(removeHelpSpotMarks(removeHelpSpotMarks(patched, 'a'), 'b')).toBe(`<script>\n</script>\n<nav>\n  <ul></ul>\n</nav>\n`);
  });

  it('places a tour target after the tag name of the first markup tag', () => {
    expect(applyTourTargetPatch(COMPONENT, 'new-target')).toContain('<div data-tour="new-target" class="bar"');
    expect(applyTourTargetPatch(COMPONENT, 'pathbar-sort-filter')).toBe(COMPONENT);
    expect(() => applyTourTargetPatch('<script>let a;</script>\n', 'x')).toThrow('Could not find an open tag for data-tour="x"');
  });
});

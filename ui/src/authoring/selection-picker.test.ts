import { afterEach, describe, expect, it } from 'vitest';
import { buildSelectionPickPayload, installAuthorSelectionPicker } from './selection-picker';
import { AUTHOR_EVENTS } from './author-types';

const sources = {
  helpSpots: [
    {
      id: 'navigator.sidebar',
      hostFile: 'src/features/navigator/Navigator.svelte',
      content: { label: 'N', shortDescription: '', extendedDescription: '' },
    },
  ],
  tutorials: [
    {
      id: 'welcome',
      title: '',
      description: '',
      icon: 'navigator',
      trigger: { kind: 'manual' as const },
      steps: [
        { id: 's', surface: 'tour' as const, title: '', description: '', tourTargetId: 'file-browser', hostFile: 'src/Files.svelte' },
      ],
    },
  ],
};
const arm = { sessionId: 'abc', mode: 'help' as const };

afterEach(() => {
  document.body.innerHTML = '';
});

describe('pick payload', () => {
  it.each([
    [
      'the nearest help id and its table host file',
      '<nav data-help-id="navigator.sidebar"><button id="t" class="a b">  Sort\n  &amp;   filter </button></nav>',
      {
        dataHelpId: 'navigator.sidebar',
        helpId: 'navigator.sidebar',
        dataTour: null,
        tagName: 'button',
        className: 'a b',
        textPreview: 'Sort & filter',
        hostFileHint: 'src/features/navigator/Navigator.svelte',
      },
    ],
    [
      'a tour target and the host file a tutorial step gives it',
      '<div data-tour="file-browser"><span id="t" aria-label="Files">x</span></div>',
      { dataHelpId: null, dataTour: 'file-browser', tourTargetId: 'file-browser', ariaLabel: 'Files', hostFileHint: 'src/Files.svelte' },
    ],
    [
      'the source location first',
      '<div data-help-id="navigator.sidebar"><p id="t" data-source-loc="src/P.svelte:12:5">y</p></div>',
      { sourceLoc: { file: 'src/P.svelte', line: 12, column: 5 }, hostFileHint: 'src/P.svelte' },
    ],
    [
      'nothing known',
      '<section id="t"></section>',
      { dataHelpId: null, dataTour: null, hostFileHint: null, className: '', textPreview: '', sourceLoc: null },
    ],
  ])('%s', (_l, html, want) => {
    document.body.innerHTML = html;
    expect(buildSelectionPickPayload(document.getElementById('t')!, arm, sources)).toMatchObject({
      sessionId: 'abc',
      mode: 'help',
      ...want,
    });
  });

  it('cuts the text preview to 80 characters', () => {
    document.body.innerHTML = `<p id="t">${'word '.repeat(40)}</p>`;
    expect(buildSelectionPickPayload(document.getElementById('t')!, arm, sources).textPreview).toHaveLength(80);
  });
});

describe('main window picker', () => {
  async function setup() {
    const sent: Array<[string, unknown]> = [];
    const handlers = new Map<string, (p: unknown) => void>();
    const remove = installAuthorSelectionPicker({
      emit: (e, p) => void sent.push([e, p]),
      listen: async (e, h) => {
        handlers.set(e, h as (p: unknown) => void);
        return () => handlers.delete(e);
      },
      sources: () => sources,
    });
    await Promise.resolve();
    await Promise.resolve();
    return { sent, handlers, remove };
  }

  it('answers a click with the pick for the armed request and swallows it', async () => {
    document.body.innerHTML = '<div data-tour="file-browser"><button id="b">Open</button></div>';
    let clicked = 0;
    document.getElementById('b')!.addEventListener('click', () => clicked++);
    const { sent, handlers, remove } = await setup();
    handlers.get(AUTHOR_EVENTS.arm)!({ sessionId: 'r2', mode: 'tutorial' });
    expect(document.querySelector('[data-author-pick-outline]')).not.toBeNull();
    document.getElementById('b')!.click();
    expect(clicked).toBe(0);
    expect(sent).toHaveLength(1);
    expect(sent[0][0]).toBe(AUTHOR_EVENTS.picked);
    expect(sent[0][1]).toMatchObject({
      sessionId: 'r2',
      mode: 'tutorial',
      dataTour: 'file-browser',
      tagName: 'button',
      textPreview: 'Open',
    });
    // Picking ended: the next click is the page's again.
    document.getElementById('b')!.click();
    expect(clicked).toBe(1);
    expect(document.querySelector('[data-author-pick-outline]')).toBeNull();
    remove();
    expect(handlers.size).toBe(0);
  });

  it('sends cancel on Escape and stops on disarm', async () => {
    const { sent, handlers } = await setup();
    handlers.get(AUTHOR_EVENTS.arm)!({ sessionId: 'r1', mode: 'help' });
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(sent).toEqual([[AUTHOR_EVENTS.cancel, {}]]);
    handlers.get(AUTHOR_EVENTS.arm)!({ sessionId: 'r3', mode: 'help' });
    handlers.get(AUTHOR_EVENTS.disarm)!({});
    document.body.click();
    expect(sent).toHaveLength(1);
  });
});

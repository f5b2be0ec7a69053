import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { acceptCompletion, CompletionContext, currentCompletions, type CompletionResult } from '@codemirror/autocomplete';
import { ensureSyntaxTree } from '@codemirror/language';
import { diagnosticCount, forEachDiagnostic } from '@codemirror/lint';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { highlightTree, tagHighlighter, tags } from '@lezer/highlight';
import CodeEditor from '../../../../ostrelan-ui/src/editor/CodeEditor.svelte';
import { FORMULA_FUNCTIONS } from './catalog/formula-catalog.data';
import {
  FORMULA_LINT_DELAY_MS,
  formulaCompletionItems,
  formulaCompletionSource,
  formulaDiagnostics,
  formulaEditorExtensions,
  formulaLanguage,
  typedCharacter,
} from './formula-language';
import type { FormulaPropertyDef } from './formula-records';

const PROPERTIES: FormulaPropertyDef[] = [
  { id: 'p-s', name: 'status', displayName: 'Status', type: 'status' },
  { id: 'p-q', name: 'q', displayName: 'Say "hi"', type: 'number' },
];

const HIGHLIGHTER = tagHighlighter([
  { tag: tags.function(tags.variableName), class: 'function' },
  { tag: tags.variableName, class: 'variable' },
  { tag: tags.keyword, class: 'keyword' },
  { tag: tags.atom, class: 'constant' },
  { tag: tags.string, class: 'string' },
  { tag: tags.number, class: 'number' },
  { tag: tags.operator, class: 'operator' },
  { tag: tags.punctuation, class: 'punctuation' },
  { tag: tags.comment, class: 'comment' },
  { tag: tags.invalid, class: 'invalid' },
]);

/** Each styled run of the text as [text, class], line by line. */
function highlight(text: string): Array<[string, string]> {
  const state = EditorState.create({ doc: text, extensions: [formulaLanguage] });
  const tree = ensureSyntaxTree(state, state.doc.length, 5000)!;
  const runs: Array<[string, string]> = [];
  highlightTree(tree, HIGHLIGHTER, (from, to, classes) => runs.push([text.slice(from, to), classes]));
  return runs;
}

describe('formula highlighting', () => {
  it('styles each kind of token, with case-sensitive word tests', () => {
    expect(highlight('if(TRUE and true, "a\\"b", 1.5e3) // c')).toEqual([
      ['if', 'function'],
      ['(', 'punctuation'],
      ['TRUE', 'variable'],
      ['and', 'keyword'],
      ['true', 'constant'],
      [',', 'punctuation'],
      ['"a\\"b"', 'string'],
      [',', 'punctuation'],
      ['1.5e3', 'number'],
      [')', 'punctuation'],
      ['// c', 'comment'],
    ]);
    expect(highlight("count >= 2 ? 'x' : #")).toEqual([
      ['count', 'function'],
      ['>=', 'operator'],
      ['2', 'number'],
      ['?', 'operator'],
      ["'x'", 'string'],
      [':', 'operator'],
      ['#', 'invalid'],
    ]);
  });

  it('carries a block comment across lines', () => {
    expect(highlight('1 /* a\nb */ + x')).toEqual([
      ['1', 'number'],
      ['/* a', 'comment'],
      ['b */', 'comment'],
      ['+', 'operator'],
      ['x', 'variable'],
    ]);
  });
});

function complete(doc: string, explicit = false): CompletionResult | null {
  const state = EditorState.create({ doc, selection: { anchor: doc.length } });
  return formulaCompletionSource(PROPERTIES)(new CompletionContext(state, doc.length, explicit)) as CompletionResult | null;
}

describe('formula completion', () => {
  it('lists properties, then functions, then each operator symbol', () => {
    const items = formulaCompletionItems(PROPERTIES);
    expect(items.slice(0, 3)).toEqual([
      { label: 'Status', detail: 'status property', apply: 'prop("Status")', boost: 80, type: 'property' },
      { label: 'Say "hi"', detail: 'number property', apply: 'prop("Say \\"hi\\"")', boost: 80, type: 'property' },
      {
        label: 'if',
        detail: 'if(condition, whenTrue, whenFalse)',
        info: 'Returns one of two values based on a condition.',
        apply: 'if()',
        boost: 40,
        type: 'function',
      },
    ]);
    expect(items.filter((i) => i.boost === 40).map((i) => i.label)).toEqual(FORMULA_FUNCTIONS.map((f) => f.name));
    const operators = items.filter((i) => i.boost === 10);
    expect(operators.map((i) => i.label)).toEqual([
      '+',
      '-',
      '*',
      '/',
      '%',
      '^',
      '==',
      '!=',
      '<',
      '<=',
      '>',
      '>=',
      'and',
      '&&',
      'or',
      '||',
      'not',
      '!',
      '?',
      ':',
    ]);
    expect(operators[6]).toMatchObject({ detail: 'left == right', info: 'Compares two values.', apply: '==' });
  });

  it('offers only properties inside prop("…"), filtered by the typed name, replacing from the p of prop', () => {
    for (const [doc, labels] of [
      ['1 + prop("St', ['Status']],
      ["x + prop ( 's", ['Status', 'Say "hi"']],
      ['prop("', ['Status', 'Say "hi"']],
      ['prop("zz', []],
    ] as const) {
      const result = complete(doc)!;
      expect(result.from).toBe(doc.indexOf('prop'));
      expect(result.filter).toBe(false);
      expect(result.options.map((o) => o.label)).toEqual(labels);
    }
  });

  it('completes in the code editor while typing and inserts the property reference', async () => {
    const { container } = render(CodeEditor, {
      value: '',
      language: formulaLanguage,
      extensions: formulaEditorExtensions(PROPERTIES),
    });
    await tick();
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement)!;
    const type = (text: string) =>
      view.dispatch({
        changes: { from: view.state.doc.length, insert: text },
        selection: { anchor: view.state.doc.length + text.length },
        userEvent: 'input.type',
      });
    type('1 + prop("sta');
    await vi.waitFor(() => expect(currentCompletions(view.state).map((c) => c.label)).toEqual(['Status']));
    await new Promise((resolve) => setTimeout(resolve, 100)); // the list ignores an accept right after it opens
    expect(acceptCompletion(view)).toBe(true);
    expect(view.state.doc.toString()).toBe('1 + prop("Status")');
    type(' + upp');
    await vi.waitFor(() => expect(currentCompletions(view.state)[0]?.label).toBe('upper'));
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(acceptCompletion(view)).toBe(true);
    expect(view.state.doc.toString()).toBe('1 + prop("Status") + upper()');
  });

  it('completes the word before the cursor, and an empty word only on request', () => {
    const result = complete('1 + low')!;
    expect(result.from).toBe(4);
    expect(result.options).toHaveLength(formulaCompletionItems(PROPERTIES).length);
    expect(result.validFor instanceof RegExp && result.validFor.test('lower_2$')).toBe(true);
    expect(result.validFor instanceof RegExp && result.validFor.test('lo(')).toBe(false);
    expect(complete('1 + ')).toBeNull();
    expect(complete('1 + ', true)).toMatchObject({ from: 4 });
  });
});

describe('formula lint', () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('turns diagnostics into clamped marks with the suggestion appended', () => {
    expect(formulaDiagnostics('prop("Statu")', PROPERTIES)).toEqual([
      {
        from: 5,
        to: 12,
        severity: 'error',
        message: 'No property named "Statu" exists in this Workspace. Use prop("Status").',
        source: 'Formula',
      },
    ]);
    expect(formulaDiagnostics('1 +', PROPERTIES)).toEqual([
      { from: 3, to: 3, severity: 'error', message: 'Expected a value or expression.', source: 'Formula' },
    ]);
    expect(formulaDiagnostics('prop("Status") == "Done"', PROPERTIES)).toEqual([]);
  });

  it('marks the text 180 ms after the last change in the code editor', async () => {
    vi.useFakeTimers();
    const { container } = render(CodeEditor, {
      value: 'prop("Status")',
      language: formulaLanguage,
      extensions: formulaEditorExtensions(PROPERTIES),
    });
    await tick();
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement)!;
    await vi.advanceTimersByTimeAsync(1000);
    expect(diagnosticCount(view.state)).toBe(0);

    const type = (text: string) => view.dispatch({ changes: { from: view.state.doc.length, insert: text } });
    type(' +');
    await vi.advanceTimersByTimeAsync(120);
    type(' 1 +');
    await vi.advanceTimersByTimeAsync(FORMULA_LINT_DELAY_MS - 20);
    expect(diagnosticCount(view.state)).toBe(0);
    await vi.advanceTimersByTimeAsync(30);
    expect(diagnosticCount(view.state)).toBe(1);
    const marks: Array<[number, number, string]> = [];
    forEachDiagnostic(view.state, (d, from, to) => marks.push([from, to, d.message]));
    expect(marks).toEqual([[20, 20, 'Expected a value or expression.']]);

    type(' 2');
    await vi.advanceTimersByTimeAsync(FORMULA_LINT_DELAY_MS + 20);
    expect(diagnosticCount(view.state)).toBe(0);
  });
});

describe('formula typing', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  it('takes a key as typed text only when it types one printable character by itself', () => {
    const key = (k: string, more: Partial<KeyboardEvent> = {}) => ({
      key: k,
      ctrlKey: false,
      altKey: false,
      metaKey: false,
      isComposing: false,
      keyCode: 0,
      ...more,
    });
    for (const [event, text] of [
      [key('a'), 'a'],
      [key('A', { shiftKey: true } as Partial<KeyboardEvent>), 'A'],
      [key(' '), ' '],
      [key('"'), '"'],
      [key('é'), 'é'],
      [key('😀'), '😀'],
      [key('a', { ctrlKey: true }), null],
      [key('a', { altKey: true }), null],
      [key('a', { metaKey: true }), null],
      [key('a', { isComposing: true }), null],
      [key('Process', { keyCode: 229 }), null],
      [key('a', { keyCode: 229 }), null],
      [key('Dead'), null],
      [key('Enter'), null],
      [key('Tab'), null],
      [key('Backspace'), null],
      [key('ArrowLeft'), null],
      [key('\u0007'), null],
      [key(''), null],
    ] as const)
      expect(typedCharacter(event), JSON.stringify(event)).toBe(text);
  });

  it('puts a key into the text at once, the keys after it before the next frame together, as typing, and anything else after them', async () => {
    const changes: string[] = [];
    const saved: string[] = [];
    const { container } = render(CodeEditor, {
      value: '1 + ',
      language: formulaLanguage,
      extensions: formulaEditorExtensions(PROPERTIES),
      onchange: (text: string) => changes.push(text),
      onsave: (text: string) => saved.push(text),
    });
    await tick();
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement)!;
    view.dispatch({ selection: { anchor: 4 } });
    const press = (key: string, init: KeyboardEventInit = {}) => {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
      view.contentDOM.dispatchEvent(event);
      return event.defaultPrevented;
    };
    // The window's frames, run by the test.
    const frames = new Map<number, FrameRequestCallback>();
    let lastFrame = 0;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => (frames.set(++lastFrame, callback), lastFrame));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void frames.delete(id));
    const frame = () => {
      const due = [...frames.values()];
      frames.clear();
      for (const callback of due) callback(performance.now());
    };

    // A burst: the first key at once, the rest in one change at the next frame, then completion as for typed text.
    for (const ch of 'prop("sta') expect(press(ch), ch).toBe(true);
    expect(changes).toEqual(['1 + p']);
    frame();
    expect(changes).toEqual(['1 + p', '1 + prop("sta']);
    expect(view.state.selection.main.head).toBe(13);
    await vi.waitFor(() => expect(currentCompletions(view.state).map((c) => c.label)).toEqual(['Status']));

    // Keys still coming at that frame wait for the next. A bound key, a shortcut, a press anywhere or the save key act on the text as typed.
    press('"');
    expect(changes.at(-1)).toBe('1 + prop("sta');
    expect(press('Escape')).toBe(true);
    expect(changes.at(-1)).toBe('1 + prop("sta"');
    press('+');
    expect(press('ArrowLeft')).toBe(true);
    expect(changes.at(-1)).toBe('1 + prop("sta"+');
    expect(view.state.selection.main.head).toBe(14);
    press('1');
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(changes.at(-1)).toBe('1 + prop("sta"1+');
    press(')');
    expect(press('s', { ctrlKey: true })).toBe(true);
    expect(saved).toEqual(['1 + prop("sta"1)+']);
    expect(press('x', { isComposing: true })).toBe(false);

    // Over the selected text, then undone as one typing step.
    expect(press('a', { ctrlKey: true })).toBe(true);
    press('7');
    press('8');
    frame();
    expect(view.state.doc.toString()).toBe('78');
    expect(press('z', { ctrlKey: true })).toBe(true);
    expect(view.state.doc.toString()).toBe('1 + prop("sta"1)+');

    // After a frame without keys, a key goes in at once again.
    frame();
    frame();
    press('9');
    expect(changes.at(-1)).toBe('9');
  });

  it('leaves keys alone in a read-only editor', async () => {
    const { container } = render(CodeEditor, {
      value: 'x',
      readonly: true,
      language: formulaLanguage,
      extensions: formulaEditorExtensions(PROPERTIES),
    });
    await tick();
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement)!;
    const event = new KeyboardEvent('keydown', { key: 'y', bubbles: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(view.state.doc.toString()).toBe('x');
  });
});

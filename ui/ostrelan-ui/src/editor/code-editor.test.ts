import { describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { indentMore } from '@codemirror/commands';
import { EditorView } from '@codemirror/view';
import Harness from '../test/CodeEditorHarness.svelte';
import { clampSelection, clampTabSize, indentUnitText, isKnownCodeLanguage, loadCodeLanguage } from './code-editor.logic';

describe('code editor logic', () => {
  it('clamps indentation and selections', () => {
    expect(clampTabSize(40)).toBe(16);
    expect(clampTabSize(0)).toBe(1);
    expect(clampTabSize(2.6)).toBe(3);
    expect(indentUnitText(40, false)).toBe(' '.repeat(16));
    expect(indentUnitText(40, true)).toBe('\t');
    expect(clampSelection({ anchor: -3, head: 99 }, 10)).toEqual({ anchor: 0, head: 10 });
    expect(clampSelection(null, 10)).toEqual({ anchor: 0, head: 0 });
  });

  it('knows its language ids and loads them on demand', async () => {
    for (const id of ['JS', 'tsx', 'svelte', 'scss', 'yml', 'toml', 'md', 'py', 'rs', 'go', 'kt', 'hpp', 'php', 'sql', 'json', 'xml']) {
      expect(isKnownCodeLanguage(id)).toBe(true);
    }
    expect(isKnownCodeLanguage('plaintext')).toBe(false);
    expect(await loadCodeLanguage('plaintext')).toEqual([]);
    const toml = await loadCodeLanguage('toml');
    expect(toml).toBeTruthy();
  });
});

describe('CodeEditor', () => {
  const viewOf = (container: HTMLElement) => EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement)!;

  it('replaces the text from outside keeping the caret inside it, without a selection report', async () => {
    const onselectionchange = vi.fn();
    const onchange = vi.fn();
    const api: { set?: (v: string) => void } = {};
    const { container } = render(Harness, { value: 'hello world', selection: { anchor: 11, head: 11 }, onselectionchange, onchange, api });
    await tick();
    const view = viewOf(container);
    expect(view.state.selection.main.head).toBe(11);
    api.set!('hi');
    flushSync();
    expect(view.state.doc.toString()).toBe('hi');
    expect(view.state.selection.main.head).toBe(2);
    expect(onselectionchange).not.toHaveBeenCalled();
    expect(onchange).toHaveBeenCalledWith('hi');
  });

  it('indents with the clamped width, reports edits and history, and saves on Mod-s', async () => {
    const onchange = vi.fn();
    const onsave = vi.fn();
    const api: { history?: { canUndo: boolean; undo(): boolean } | null } = {};
    const { container } = render(Harness, { value: 'x', tabSize: 40, indentWithTabs: false, onchange, onsave, api });
    await tick();
    const view = viewOf(container);
    indentMore(view);
    flushSync();
    expect(view.state.doc.toString()).toBe(`${' '.repeat(16)}x`);
    expect(onchange).toHaveBeenLastCalledWith(`${' '.repeat(16)}x`);
    expect(api.history?.canUndo).toBe(true);
    expect(api.history?.undo()).toBe(true);
    expect(view.state.doc.toString()).toBe('x');
    view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
    expect(onsave).toHaveBeenCalledWith('x');
  });
});

describe('CodeEditor scroll reports', () => {
  it('reports the scroll position once it settles, and a pending report on removal', async () => {
    const onscrollchange = vi.fn();
    const view = render(Harness, { value: 'a\n'.repeat(200), onscrollchange, api: {} });
    await tick();
    const scroller = view.container.querySelector('.cm-scroller') as HTMLElement;
    const scrollTo = async (top: number) => {
      scroller.scrollTop = top;
      scroller.dispatchEvent(new Event('scroll'));
    };
    // Timers under test control: a busy machine must not stretch 50 ms past the 100 ms settle time.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await scrollTo(40);
      vi.advanceTimersByTime(50);
      await scrollTo(80);
      expect(onscrollchange).not.toHaveBeenCalled();
      vi.advanceTimersByTime(150);
      expect(onscrollchange).toHaveBeenCalledTimes(1);
      expect(onscrollchange).toHaveBeenLastCalledWith(80);
      await scrollTo(120);
    } finally {
      vi.useRealTimers();
    }
    view.unmount();
    expect(onscrollchange).toHaveBeenLastCalledWith(120);
  });
});

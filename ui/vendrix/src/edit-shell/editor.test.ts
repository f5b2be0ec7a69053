// The editor shell through real key and input events on the mounted component.
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { placePlainSelection, plainOffsetOfPoint, readPlainSelection } from '../dom/inline-dom';
import VendrixEditor from './VendrixEditor.svelte';

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const settle = async () => {
  await Promise.resolve();
  await frame();
  await Promise.resolve();
};

function mount(value: string, props: Record<string, unknown> = {}) {
  const changes: string[] = [];
  const r = render(VendrixEditor, { props: { value, onchange: (s: string) => changes.push(s), ...props } });
  const surfaces = () => Array.from(r.container.querySelectorAll<HTMLElement>('.kor-vx-surface'));
  return { ...r, changes, surfaces };
}

async function focusAt(el: HTMLElement, offset: number) {
  el.focus();
  placePlainSelection(el, offset);
  await fireEvent.focus(el);
  placePlainSelection(el, offset);
}

/** Types into the focused element, one key and input event per character. */
async function type(_el: HTMLElement, text: string) {
  for (const ch of text) {
    const el = active();
    await fireEvent.keyDown(el, { key: ch });
    el.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: ch, bubbles: true, cancelable: true }));
    await tick();
  }
}

async function key(el: HTMLElement, k: string, init: KeyboardEventInit = {}) {
  await fireEvent.keyDown(el, { key: k, ...init });
}

function active(): HTMLElement {
  return document.activeElement as HTMLElement;
}

describe('editor shell', () => {
  it('an empty value loads as one empty paragraph and onchange is not called for loading', async () => {
    const { surfaces, changes } = mount('');
    await settle();
    expect(surfaces()).toHaveLength(1);
    expect(changes).toEqual([]);
  });

  it('typing then Enter splits the paragraph; the caret lands at the start of the new paragraph', async () => {
    const { surfaces, changes } = mount('Hello\n');
    await focusAt(surfaces()[0], 5);
    await type(surfaces()[0], ' world');
    placePlainSelection(surfaces()[0], 8);
    await key(surfaces()[0], 'Enter');
    await settle();
    expect(changes[changes.length - 1]).toBe('Hello wo\n\nrld\n');
    expect(surfaces().map((s) => s.textContent)).toEqual(['Hello wo', 'rld']);
    expect(active()).toBe(surfaces()[1]);
    expect(readPlainSelection(surfaces()[1])).toEqual({ start: 0, end: 0 });
  });

  it('"> text" then Enter: the paragraph becomes a quote and the keys after Enter land in the new line', async () => {
    const { surfaces, changes } = mount('');
    await settle();
    await focusAt(surfaces()[0], 0);
    await type(surfaces()[0], '> quoted');
    await key(active(), 'Enter');
    await settle();
    await settle();
    await type(active(), 'next');
    active().blur();
    await fireEvent.blur(surfaces()[surfaces().length - 1]);
    await settle();
    expect(changes.at(-1)).toBe('> quoted\n>\n> next');
  });

  it('Ctrl+S saves the typed text although the surface never lost focus', async () => {
    const saved: string[] = [];
    const { surfaces } = mount('Draft\n', { onsave: (src: string) => void saved.push(src) });
    await focusAt(surfaces()[0], 5);
    await type(surfaces()[0], ' more');
    await fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(saved).toEqual(['Draft more\n']);
    expect(active()).toBe(surfaces()[0]);
  });

  it.each([
    [
      'a table header cell',
      'Intro\n\n|  |  |\n| :--- | :--- |\n',
      'input[aria-label="Table header column 1"]',
      'Intro\n\n| Name |  |\n| :--- | :--- |\n',
    ],
    ['a callout title', '> [!note]\n', 'input.kor-vx-etitle', '> [!note] Name\n'],
    ['a toggle title', '+++ \n+++\n', 'input.kor-vx-etitle', '+++ Name\n+++\n'],
  ])('text typed in %s is saved by Ctrl+S and kept on unmount while the field keeps the focus', async (_name, doc, selector, want) => {
    const saved: string[] = [];
    const r = mount(doc, { onsave: (src: string) => void saved.push(src) });
    await settle();
    const field = () => r.container.querySelector<HTMLInputElement>(selector)!;
    field().focus();
    await fireEvent.focus(field());
    await fireEvent.input(field(), { target: { value: 'Name' } });
    await fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await settle();
    expect(saved).toEqual([want]);
    // The caret stays in the field, and typing on is saved again; closing keeps it too.
    expect(active()).toBe(field());
    expect(field().value).toBe('Name');
    await fireEvent.input(field(), { target: { value: 'Names' } });
    r.unmount();
    expect(r.changes.at(-1)).toBe(want.replace('Name', 'Names'));
  });

  it('a row typed as a divider: Enter makes it one and the keys after it land in the paragraph below', async () => {
    for (const rule of ['---', '***', '___']) {
      const { surfaces, changes, unmount } = mount('');
      await settle();
      await focusAt(surfaces()[0], 0);
      await type(surfaces()[0], 'above');
      await key(active(), 'Enter');
      await settle();
      await type(active(), rule);
      await key(active(), 'Enter');
      await settle();
      await settle();
      expect(active()).toBe(surfaces().at(-1));
      await type(active(), 'below');
      active().blur();
      await fireEvent.blur(surfaces().at(-1)!);
      await settle();
      expect(changes.at(-1)).toBe(`above\n\n${rule}\n\nbelow`);
      unmount();
    }
  });

  it('a link reference definition typed and split by Enter at its end is written whole', async () => {
    for (const def of ['[ref]: /local/path', '[ref]: https://x.org/a', '[ref]: https://x.org/a_(b)']) {
      const { surfaces, changes, unmount } = mount('');
      await settle();
      await focusAt(surfaces()[0], 0);
      await type(surfaces()[0], def);
      await frame();
      await key(active(), 'Enter');
      await settle();
      await type(active(), 'next');
      active().blur();
      await fireEvent.blur(surfaces().at(-1)!);
      await settle();
      expect(changes.at(-1)).toBe(`${def}\n\nnext`);
      unmount();
    }
  });

  it('typing changes the text node in place, and a commit leaves the DOM of the other rows as it was', async () => {
    const { surfaces, changes } = mount('one\n\ntwo\n\nsee [[Page]]\n', { onsave: () => {} });
    await settle();
    const before = surfaces().map((s) => s.firstChild);
    const texts = surfaces().map((s) => s.textContent);
    await focusAt(surfaces()[0], 3);
    await type(surfaces()[0], '!');
    await frame();
    expect(surfaces()[0].firstChild).toBe(before[0]);
    expect(surfaces()[0].textContent).toBe('one!');
    await fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await settle();
    expect(changes.at(-1)).toBe('one!\n\ntwo\n\nsee [[Page]]\n');
    const after = surfaces().map((s) => s.firstChild);
    expect(after[1]).toBe(before[1]);
    expect(surfaces().map((s) => s.textContent)).toEqual(['one!', texts[1], texts[2]]);
    // Typing goes on in the same body after the commit.
    await type(surfaces()[0], '?');
    surfaces()[0].blur();
    await settle();
    expect(changes.at(-1)).toBe('one!?\n\ntwo\n\nsee [[Page]]\n');
  });

  it.each([
    ['"## " in an empty paragraph makes an empty level-2 heading', ' ', '## ', '## ', 'heading'],
    ['"- [x] " in a paragraph makes a done task with an empty body', ' ', '- [x] ', '- [x] ', 'listItem'],
    ['"1. " makes a numbered item', 'x\n\n \n', '1. ', 'x\n\n1. \n', 'listItem'],
  ])('Markdown shortcut: %s', async (_name, doc, typed, expected, kind) => {
    const { surfaces, changes, container } = mount(doc);
    const last = surfaces()[surfaces().length - 1];
    await focusAt(last, 0);
    await type(last, typed);
    await settle();
    expect(changes[changes.length - 1]).toBe(expected);
    const row = container.querySelectorAll('.kor-vx-row');
    expect(row[row.length - 1].getAttribute('data-block-type')).toBe(kind);
    expect(active().classList.contains('kor-vx-surface')).toBe(true);
  });

  it('typing "#" in front of a heading and Space keeps its level', async () => {
    const { surfaces, changes } = mount('## Title\n');
    await focusAt(surfaces()[0], 0);
    await type(surfaces()[0], '# ');
    surfaces()[0].blur();
    await settle();
    expect(changes[changes.length - 1]).toBe('## # Title\n');
  });

  it('Backspace at the start merges into the previous paragraph, or joins list items', async () => {
    const { surfaces, changes } = mount('left\n\nright\n\n- a\n- b\n');
    await focusAt(surfaces()[1], 0);
    await key(surfaces()[1], 'Backspace');
    await settle();
    expect(changes[changes.length - 1]).toBe('left right\n\n- a\n- b\n');
    expect(active()).toBe(surfaces()[0]);
    expect(readPlainSelection(surfaces()[0])).toEqual({ start: 5, end: 5 });
    await focusAt(surfaces()[2], 0);
    await key(surfaces()[2], 'Backspace');
    await settle();
    expect(changes[changes.length - 1]).toBe('left right\n\n- ab\n');
  });

  it('undo after typing in one paragraph restores it in one step; redo brings the typing back', async () => {
    const { surfaces, changes } = mount('one\n\ntwo\n');
    await focusAt(surfaces()[0], 3);
    await type(surfaces()[0], ' and a half');
    surfaces()[0].blur();
    await fireEvent.blur(surfaces()[0]);
    await focusAt(surfaces()[1], 3);
    await key(surfaces()[1], 'z', { ctrlKey: true });
    await settle();
    expect(changes[changes.length - 1]).toBe('one\n\ntwo\n');
    await key(active(), 'z', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(changes[changes.length - 1]).toBe('one and a half\n\ntwo\n');
  });

  it('undo and redo keys on a grip act on the document', async () => {
    const { container, changes } = mount('a\n\nb\n');
    await fireEvent.click(container.querySelectorAll('.kor-vx-grip')[1]);
    await fireEvent.click(container.querySelector('[role="menuitem"]')!);
    await settle();
    expect(changes[changes.length - 1]).toBe('a\n\nb\n\nb\n');
    const grip = container.querySelectorAll<HTMLElement>('.kor-vx-grip')[0];
    grip.focus();
    await key(grip, 'z', { ctrlKey: true });
    expect(changes[changes.length - 1]).toBe('a\n\nb\n');
    await key(grip, 'y', { ctrlKey: true });
    expect(changes[changes.length - 1]).toBe('a\n\nb\n\nb\n');
  });

  it('Ctrl+B wraps the selection in bold; at a collapsed caret it sets the mark for the next typing', async () => {
    const { surfaces, changes } = mount('plain text\n');
    const el = surfaces()[0];
    await focusAt(el, 0);
    placePlainSelection(el, 0, 5);
    await key(el, 'b', { ctrlKey: true });
    expect(changes[changes.length - 1]).toBe('**plain** text\n');
    placePlainSelection(el, 10);
    await key(el, 'i', { ctrlKey: true });
    await type(el, 'X');
    el.blur();
    await fireEvent.blur(el);
    expect(changes[changes.length - 1]).toBe('**plain** text*X*\n');
  });

  it.each([
    ['a callout body paragraph', '> [!note] T\n> body\n', 'body', '> [!note] T\n> body!\n'],
    ['a quote line', '> one\n>\n> two\n', 'two', '> one\n>\n> two!\n'],
    ['a nested list item', '- a\n    - b\n', 'b', '- a\n    - b!\n'],
  ])('typing in %s writes its region back', async (_name, doc, text, expected) => {
    const { surfaces, changes } = mount(doc);
    const el = surfaces().find((s) => s.textContent === text)!;
    await focusAt(el, text.length);
    await type(el, '!');
    el.blur();
    await fireEvent.blur(el);
    await settle();
    expect(changes[changes.length - 1]).toBe(expected);
  });

  it('the block menu offers inline commands for a selection in the focused body', async () => {
    const { surfaces, container, changes, getByRole } = mount('make this bold\n');
    const el = surfaces()[0];
    await focusAt(el, 5);
    placePlainSelection(el, 5, 9);
    await fireEvent.mouseUp(el);
    await fireEvent.click(container.querySelector('.kor-vx-grip')!);
    await fireEvent.click(getByRole('menuitem', { name: 'Bold' }));
    await settle();
    expect(changes[changes.length - 1]).toBe('make **this** bold\n');
  });

  it('Tab nests a list item under the previous one; Shift+Tab takes it out again', async () => {
    const { surfaces, changes } = mount('- a\n- b\n');
    await focusAt(surfaces()[1], 1);
    await key(surfaces()[1], 'Tab');
    await settle();
    expect(changes[changes.length - 1]).toBe('- a\n    - b\n');
    expect(active()).toBe(surfaces()[1]);
    await key(active(), 'Tab', { shiftKey: true });
    await settle();
    expect(changes[changes.length - 1]).toBe('- a\n- b\n');
  });

  it('read-only: bodies are neither editable nor focusable, no grips, no tail zone, no undo', async () => {
    const { surfaces, container, getByText } = mount('# T\n\ntext\n', { readonly: true });
    await settle();
    for (const s of surfaces()) {
      expect(s.getAttribute('contenteditable')).toBe('false');
      expect(s.hasAttribute('tabindex')).toBe(false);
    }
    expect(container.querySelector('.kor-vx-grip')).toBeNull();
    expect(container.querySelector('[aria-label="Continue writing"]')).toBeNull();
    expect((getByText('Undo').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('the tail click zone appends an empty paragraph and focuses it, or focuses a last empty one', async () => {
    const { surfaces, changes, getByLabelText } = mount('# T\n');
    await fireEvent.click(getByLabelText('Continue writing'));
    await settle();
    expect(changes[changes.length - 1]).toBe('# T\n\n \n');
    expect(active()).toBe(surfaces()[1]);
    expect(surfaces()[1].getAttribute('data-placeholder')).toBe('Empty - type / for blocks');
    await fireEvent.click(getByLabelText('Continue writing'));
    await settle();
    expect(surfaces()).toHaveLength(2);
    expect(active()).toBe(surfaces()[1]);
  });

  it('the grip opens the block menu; a turn-into entry applies; Escape returns the focus to the grip', async () => {
    const { container, changes, getByRole, queryByRole } = mount('text\n\n---\n');
    const grips = container.querySelectorAll<HTMLButtonElement>('.kor-vx-grip');
    expect(grips[0].title).toBe('Drag to reorder · Click for actions');
    await fireEvent.click(grips[0]);
    await settle();
    const menu = getByRole('menu', { name: 'Block actions' });
    const labels = Array.from(menu.querySelectorAll(':scope > [role="menuitem"] .kor-vx-menu__label')).map((b) => b.textContent);
    expect(labels).toEqual(['Duplicate', 'Delete', 'Move up', 'Move down', 'Turn into']);
    expect(menu.querySelector('[aria-disabled="true"]')?.textContent).toContain('Move up');
    await fireEvent.click(getByRole('menuitem', { name: 'Turn into' }));
    await fireEvent.click(getByRole('menuitem', { name: 'Heading 2' }));
    await settle();
    expect(changes[changes.length - 1]).toBe('## text\n\n---\n');
    const grip2 = container.querySelectorAll<HTMLButtonElement>('.kor-vx-grip')[1];
    await fireEvent.click(grip2);
    await settle();
    await fireEvent.keyDown(getByRole('menu', { name: 'Block actions' }), { key: 'Escape' });
    expect(queryByRole('menu')).toBeNull();
    expect(active()).toBe(grip2);
  });

  it('after a turn into, the toolbar Undo restores the previous kind and Delete from the menu puts the caret in the previous block', async () => {
    const { container, changes, getByRole, getByText, surfaces } = mount('first\n\nsecond\n');
    await fireEvent.click(container.querySelectorAll('.kor-vx-grip')[1]);
    await fireEvent.click(getByRole('menuitem', { name: 'Turn into' }));
    await fireEvent.click(getByRole('menuitem', { name: 'Blockquote' }));
    await settle();
    expect(changes[changes.length - 1]).toBe('first\n\n> second\n');
    await fireEvent.click(getByText('Undo'));
    await settle();
    expect(changes[changes.length - 1]).toBe('first\n\nsecond\n');
    expect(container.querySelectorAll('.kor-vx-row')[1].getAttribute('data-block-type')).toBe('paragraph');
    await fireEvent.click(container.querySelectorAll('.kor-vx-grip')[1]);
    await fireEvent.click(getByRole('menuitem', { name: 'Delete' }));
    await settle();
    // The block's own slice goes; the blank line before it is outside it and stays.
    expect(changes[changes.length - 1]).toBe('first\n\n');
    expect(active()).toBe(surfaces()[0]);
  });

  it('a failed command shows its text as an alert until the next successful one', async () => {
    const { surfaces, findByRole, queryByRole } = mount('first\n');
    await focusAt(surfaces()[0], 0);
    await key(surfaces()[0], 'Backspace');
    expect((await findByRole('alert')).textContent).toBe('Nothing to merge into.');
    await key(surfaces()[0], 'Enter');
    await settle();
    expect(queryByRole('alert')).toBeNull();
  });

  it('the raw panel shows the source at once and later text 120 ms after the last change', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { surfaces, getByLabelText, getByText } = mount('a\n');
      await fireEvent.click(getByText('Raw markdown').querySelector('input') ?? getByText('Raw markdown'));
      const pre = getByLabelText('Serialized markdown source');
      expect(pre.textContent).toBe('a\n');
      await focusAt(surfaces()[0], 1);
      await type(surfaces()[0], 'b');
      surfaces()[0].blur();
      await fireEvent.blur(surfaces()[0]);
      await vi.advanceTimersByTimeAsync(100);
      expect(pre.textContent).toBe('a\n');
      await vi.advanceTimersByTimeAsync(30);
      expect(pre.textContent).toBe('ab\n');
    } finally {
      vi.useRealTimers();
    }
  });

  describe('vertical caret navigation', () => {
    // A layout for the surfaces: 10 px per character, 10 characters per line, 20 px lines, each
    // surface 100 px below the previous one.
    let restore: (() => void) | null = null;
    function layout() {
      const proto = Range.prototype as unknown as { getBoundingClientRect: () => DOMRect };
      const original = proto.getBoundingClientRect;
      proto.getBoundingClientRect = function (this: Range) {
        const node = this.startContainer;
        const root = (node.nodeType === 1 ? (node as Element) : node.parentElement)?.closest<HTMLElement>('.kor-vx-surface');
        if (!root) return original.call(this);
        const index = Array.from(document.querySelectorAll('.kor-vx-surface')).indexOf(root);
        const off = plainOffsetOfPoint(root, node, this.startOffset);
        const top = index * 100 + Math.floor(off / 10) * 20;
        const left = (off % 10) * 10;
        return { top, left, right: left + 10, bottom: top + 20, width: 10, height: 20, x: left, y: top, toJSON() {} } as DOMRect;
      };
      restore = () => (proto.getBoundingClientRect = original);
    }

    it('ArrowDown from a middle visual line stays; from the last line it lands in the next block near the same x', async () => {
      layout();
      try {
        const { surfaces } = mount('aaaaaaaaaabbbbbbbbbbccccc\n\n0123456789abcdef\n');
        await focusAt(surfaces()[0], 13);
        const stay = new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
        surfaces()[0].dispatchEvent(stay);
        expect(stay.defaultPrevented).toBe(false);
        placePlainSelection(surfaces()[0], 23);
        await key(surfaces()[0], 'ArrowDown');
        await settle();
        expect(active()).toBe(surfaces()[1]);
        expect(readPlainSelection(surfaces()[1])).toEqual({ start: 3, end: 3 });
        await key(surfaces()[1], 'ArrowUp');
        await settle();
        expect(active()).toBe(surfaces()[0]);
        expect(readPlainSelection(surfaces()[0])).toEqual({ start: 23, end: 23 });
      } finally {
        restore?.();
      }
    });

    it('caret stops skip kinds without text and enter table cells; a heading always leaves', async () => {
      const { surfaces, container } = mount('# Head\n\n---\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n\nend\n');
      await focusAt(surfaces()[0], 2);
      await key(surfaces()[0], 'ArrowDown');
      await settle();
      expect(active().getAttribute('aria-label')).toBe('Table header column 1');
      await fireEvent.keyDown(active(), { key: 'ArrowDown' });
      await fireEvent.keyDown(active(), { key: 'ArrowDown' });
      await settle();
      expect(active()).toBe(surfaces()[1]);
      expect(container.querySelectorAll('.kor-vx-surface')).toHaveLength(2);
    });

    it('a code block is a caret stop: ArrowDown enters its editor, and on its last line leaves it with the code written', async () => {
      const { surfaces, container, changes } = mount('above\n\n```js\nx\n```\n\nbelow\n');
      await focusAt(surfaces()[0], 1);
      await key(surfaces()[0], 'ArrowDown');
      await settle();
      const code = container.querySelector<HTMLElement>('.cm-content')!;
      expect(active()).toBe(code);
      await fireEvent.keyDown(code, { key: 'ArrowDown', code: 'ArrowDown', keyCode: 40 });
      await settle();
      expect(active()).toBe(surfaces()[1]);
      expect(changes).toEqual([]);
    });

    it('Shift+ArrowUp across three blocks highlights the middle fully, the upper from the caret to its end, the lower up to the anchor', async () => {
      const { surfaces } = mount('upper\n\nmiddle\n\nlower\n');
      await focusAt(surfaces()[2], 3);
      await key(surfaces()[2], 'ArrowUp', { shiftKey: true });
      await settle();
      await key(active(), 'ArrowUp', { shiftKey: true });
      await settle();
      expect(active()).toBe(surfaces()[0]);
      expect(surfaces().map((s) => s.getAttribute('data-vertical-selection'))).toEqual(['3:5', '0:6', '0:3']);
      await key(active(), 'ArrowLeft');
      await settle();
      expect(surfaces().map((s) => s.getAttribute('data-vertical-selection'))).toEqual([null, null, null]);
    });
  });

  describe('host interface', () => {
    it('a new value from the host reloads with history reset; the embedder handle prepares the save', async () => {
      const r = mount('one\n');
      let embedder: { prepareForSave(): string; hasActiveDraft(): boolean } | null = null;
      await r.rerender({ value: 'one\n' });
      await focusAt(r.surfaces()[0], 3);
      await type(r.surfaces()[0], '!');
      await r.rerender({ value: 'other\n' });
      await settle();
      expect(r.surfaces().map((s) => s.textContent)).toEqual(['other']);
      expect((r.getByText('Undo').closest('button') as HTMLButtonElement).disabled).toBe(true);
      const r2 = render(VendrixEditor, {
        props: {
          value: 'a\n',
          get embedder() {
            return embedder;
          },
          set embedder(v) {
            embedder = v;
          },
        },
      });
      const s2 = r2.container.querySelector<HTMLElement>('.kor-vx-surface')!;
      await focusAt(s2, 1);
      await type(s2, 'b');
      expect(embedder!.hasActiveDraft()).toBe(true);
      expect(embedder!.prepareForSave()).toBe('ab\n');
      expect(embedder!.hasActiveDraft()).toBe(false);
    });

    it('unmounting commits the focused draft through onchange', async () => {
      const r = mount('a\n');
      await focusAt(r.surfaces()[0], 1);
      await type(r.surfaces()[0], 'z');
      r.unmount();
      expect(r.changes[r.changes.length - 1]).toBe('az\n');
    });

    it('wiki links show the host display or "not found"; a resolved one navigates; links open without opener', async () => {
      const navigated: string[] = [];
      const { container } = mount('[[Home]] and [[Gone]] and [x](https://a.org)\n', {
        options: {
          wikiLink: {
            getWikiLinkDisplay: (t: string) => (t === 'Home' ? { tooltip: 'Home page' } : null),
            onWikiLinkNavigate: (t: string) => navigated.push(t),
          },
        },
      });
      await settle();
      const [home, gone] = Array.from(container.querySelectorAll<HTMLElement>('[data-vx-atom="wikiLink"]'));
      expect([home.title, gone.title]).toEqual(['Home page', 'Gone - not found']);
      await fireEvent.click(gone);
      await fireEvent.click(home);
      expect(navigated).toEqual(['Home']);
      const a = container.querySelector('a[data-vx-atom="link"]')!;
      expect([a.getAttribute('target'), a.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer']);
    });

    it('a file embed shows the host component, which can change the target', async () => {
      const { default: Embed } = await import('./test-embed.svelte');
      const { container, changes } = mount('![[notes/a.md]]\n', { fileName: 'doc.md', options: { fileEmbed: { component: Embed } } });
      await settle();
      const btn = container.querySelector<HTMLButtonElement>('[data-embed]')!;
      expect(btn.textContent).toBe('notes/a.md in doc.md');
      await fireEvent.click(btn);
      expect(changes[changes.length - 1]).toBe('![[notes/b.md|B]]\n');
    });

    it('a bookmark opens through openExternalUrl and pulses while its link preview is pending', async () => {
      const opened: string[] = [];
      const { container, getByRole } = mount('<bookmark url="https://a.org/x" title="A" />\n', {
        options: { openExternalUrl: (u: string) => opened.push(u), linkPreview: { fetch: () => new Promise(() => {}) } },
      });
      await settle();
      await fireEvent.click(container.querySelector('.kor-vx-bookmark')!);
      expect(opened).toEqual(['https://a.org/x']);
      expect(container.querySelector('.kor-vx-pulse')).toBeNull();
      await fireEvent.click(container.querySelector('.kor-vx-grip')!);
      await fireEvent.click(getByRole('menuitem', { name: 'Turn into' }));
      await fireEvent.click(getByRole('menuitem', { name: 'Paragraph' }));
      await settle();
      await fireEvent.click(container.querySelector('.kor-vx-grip')!);
      await fireEvent.click(getByRole('menuitem', { name: 'Turn into' }));
      await fireEvent.click(getByRole('menuitem', { name: 'Bookmark' }));
      await settle();
      expect(container.querySelector('.kor-vx-pulse')).not.toBeNull();
    });

    it('options override defaults key by key; a height given as none is unbounded', async () => {
      const a = mount('x\n');
      const el = a.container.querySelector<HTMLElement>('.kor-vx-editor')!;
      expect([el.style.minHeight, el.style.maxHeight]).toEqual(['120px', '400px']);
      const b = mount('x\n', { options: { maxHeight: null, showRawMarkdownToggle: false } });
      const el2 = b.container.querySelector<HTMLElement>('.kor-vx-editor')!;
      expect([el2.style.minHeight, el2.style.maxHeight]).toEqual(['120px', '']);
      expect(b.container.textContent).not.toContain('Raw markdown');
    });
  });
});

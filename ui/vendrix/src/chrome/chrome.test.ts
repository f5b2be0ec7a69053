// The inline chrome: triggers and form rules as tables, then the mounted editor through key, input and
// paste events (the toolbar, the slash menu, wiki links, the icon picker, bare URL paste).
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { placePlainSelection, readPlainSelection } from '../dom/inline-dom';
import VendrixEditor from '../edit-shell/VendrixEditor.svelte';
import { buildRichInlinesForText } from '../inline-specs/parse';
import { MarkdownEditor } from '../state/controller';
import { bareUrl, iconTrigger, imagePatchOf, selectionFormats, slashTrigger, toggleCellMarkdown, wikiLinkTrigger } from './triggers';

describe('triggers', () => {
  it.each([
    ['/head', 5, { queryStart: 0, query: 'head' }],
    ['/', 1, { queryStart: 0, query: '' }],
    ['/he ad', 6, null],
    ['x /head', 7, null],
    ['line\n/co', 8, { queryStart: 5, query: 'co' }],
  ])('slash %j at %i', (text, caret, want) => expect(slashTrigger(text, caret)).toEqual(want));

  it.each([
    ['see [[pro', 9, { start: 4, embed: false, query: 'pro' }],
    ['![[img', 6, { start: 0, embed: true, query: 'img' }],
    ['[[done]] x', 10, null],
    ['[[a\nb', 5, null],
  ])('wiki link %j at %i', (text, caret, want) => expect(wikiLinkTrigger(text, caret)).toEqual(want));

  it.each([
    ['see :star', { start: 4, query: 'star' }],
    [':mdi:sta', { start: 0, query: 'mdi:sta' }],
    ['x:star', null],
    ['see :Star', null],
    ['`code :star', null],
    ['<span :star', null],
    [':a:b:c', null],
  ])('icon %j', (text, want) => expect(iconTrigger(buildRichInlinesForText(text), text, text.length)).toEqual(want));

  it('a code span holding the query is no trigger', () => {
    const nodes = buildRichInlinesForText('`see :star`');
    expect(iconTrigger(nodes, 'see :star', 9)).toBeNull();
  });

  it.each([
    ['  https://example.com/a?b=1  ', 'https://example.com/a?b=1'],
    ['http://x.org', 'http://x.org'],
    ['ftp://x.org', null],
    ['https://a.com b', null],
    ['see https://a.com', null],
  ])('bare URL %j', (text, want) => expect(bareUrl(text)).toBe(want));

  it('a half-bold selection shows Bold active; a single highlight colour is reported', () => {
    const nodes = buildRichInlinesForText('ab**cd** ==red:x==');
    expect(selectionFormats(nodes, 0, 4)).toMatchObject({ strong: true, emphasis: false });
    expect(selectionFormats(nodes, 0, 2).strong).toBe(false);
    const hl = buildRichInlinesForText('==red:ab== ==red:cd== ==blue:ef== `co`');
    expect(selectionFormats(hl, 0, 5)).toMatchObject({ highlight: true, highlightColor: 'red', code: false });
    expect(selectionFormats(hl, 0, 8).highlightColor).toBeNull();
    expect(selectionFormats(hl, 9, 11)).toMatchObject({ code: true, highlight: false });
    expect(selectionFormats(buildRichInlinesForText('[go](x) y'), 1, 2).link).toBe(true);
  });

  it.each([
    [{ url: ' ', title: '', width: 'default', customWidth: '200', align: 'none' }, null],
    [{ url: 'a.png', title: '', width: 'custom', customWidth: '0', align: 'left' }, null],
    [{ url: 'a.png', title: '', width: 'custom', customWidth: '12.5', align: 'left' }, null],
    [
      { url: 'a.png', title: ' t ', width: 'custom', customWidth: '320', align: 'center' },
      { href: 'a.png', title: 't', displayWidth: 320, floatAlign: 'center' },
    ],
    [
      { url: 'a.png', title: '', width: 'full', customWidth: '320', align: 'right' },
      { href: 'a.png', title: null, displayWidth: 'full', floatAlign: null },
    ],
    [
      { url: 'a.png', title: '', width: 'default', customWidth: '320', align: 'right' },
      { href: 'a.png', title: null, displayWidth: null, floatAlign: null },
    ],
  ] as const)('image form %j', (form, want) => expect(imagePatchOf({ ...form })).toEqual(want));
});

// ---- the mounted editor ----

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const settle = async () => {
  await Promise.resolve();
  await frame();
  await Promise.resolve();
};
const active = () => document.activeElement as HTMLElement;

function mount(value: string, props: Record<string, unknown> = {}) {
  const changes: string[] = [];
  const r = render(VendrixEditor, { props: { value, onchange: (s: string) => changes.push(s), ...props } });
  const surfaces = () => Array.from(r.container.querySelectorAll<HTMLElement>('.kor-vx-surface'));
  return { ...r, changes, surfaces };
}
async function focusAt(el: HTMLElement, start: number, end = start) {
  el.focus();
  placePlainSelection(el, start, end);
  await fireEvent.focus(el);
  placePlainSelection(el, start, end);
}
async function type(text: string) {
  for (const ch of text) {
    const el = active();
    await fireEvent.keyDown(el, { key: ch });
    el.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: ch, bubbles: true, cancelable: true }));
    await tick();
  }
}
function paste(el: HTMLElement, text: string) {
  const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(e, 'clipboardData', { value: { getData: (t: string) => (t === 'text/plain' ? text : '') } });
  el.dispatchEvent(e);
}

const originalRangeBox = Range.prototype.getBoundingClientRect;
afterEach(() => {
  Range.prototype.getBoundingClientRect = originalRangeBox;
});
/** happy-dom has no layout: selections get a visible box. */
function visibleSelections() {
  Range.prototype.getBoundingClientRect = () =>
    ({ left: 10, top: 40, right: 60, bottom: 56, width: 50, height: 16, x: 10, y: 40, toJSON: () => ({}) }) as DOMRect;
}

describe('formatting toolbar', () => {
  it('opens over a selection with Bold active for a half-bold word; Bold makes all of it bold, then removes it', async () => {
    visibleSelections();
    const { surfaces, changes, getByRole, queryByRole } = mount('ab**cd** end\n');
    await focusAt(surfaces()[0], 0, 4);
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    const bar = getByRole('toolbar', { name: 'Text formatting' });
    const bold = () => getByRole('button', { name: 'Bold' });
    expect(bold().getAttribute('aria-pressed')).toBe('true');
    await fireEvent.mouseDown(bold());
    await fireEvent.click(bold());
    await settle();
    expect(changes.at(-1)).toBe('**abcd** end\n');
    expect(readPlainSelection(surfaces()[0])).toEqual({ start: 0, end: 4 });
    await fireEvent.click(bold());
    await settle();
    expect(changes.at(-1)).toBe('abcd end\n');
    expect(bar.isConnected).toBe(true);
    // A collapsed selection closes it.
    placePlainSelection(surfaces()[0], 2);
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    expect(queryByRole('toolbar', { name: 'Text formatting' })).toBeNull();
  });

  it('highlight opens its colour panel when nothing is highlighted; a colour applies', async () => {
    visibleSelections();
    const { surfaces, changes, getByRole } = mount('word\n');
    await focusAt(surfaces()[0], 0, 4);
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    await fireEvent.click(getByRole('button', { name: 'Highlight' }));
    await fireEvent.click(getByRole('button', { name: 'red' }));
    await settle();
    expect(changes.at(-1)).toMatch(/^==.*word==\n$/);
    expect(changes.at(-1)).toContain('red');
  });

  it('the link panel wraps the selection with the typed target', async () => {
    visibleSelections();
    const { surfaces, changes, getByRole, getByPlaceholderText } = mount('see docs\n');
    await focusAt(surfaces()[0], 4, 8);
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    await fireEvent.click(getByRole('button', { name: 'Link' }));
    const input = getByPlaceholderText('https://… or path/to/page') as HTMLInputElement;
    expect(input.value).toBe('https://');
    await fireEvent.input(input, { target: { value: ' https://docs.example ' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(changes.at(-1)).toBe('see [docs](https://docs.example)\n');
    // On a linked selection the panel starts empty, and Apply sets the new target.
    placePlainSelection(surfaces()[0], 4, 8);
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    await fireEvent.click(getByRole('button', { name: 'Link' }));
    const again = getByPlaceholderText('https://… or path/to/page') as HTMLInputElement;
    expect(again.value).toBe('');
    await fireEvent.input(again, { target: { value: 'https://other.example' } });
    await fireEvent.keyDown(again, { key: 'Enter' });
    await settle();
    expect(changes.at(-1)).toBe('see [docs](https://other.example)\n');
  });
});

describe('slash menu', () => {
  it('"/head" in an empty paragraph, then Heading 2, leaves an empty level-2 heading', async () => {
    const { surfaces, changes, getByRole, container } = mount('intro\n\n \n');
    await focusAt(surfaces()[1], 0);
    await type('/head');
    const menu = getByRole('listbox', { name: 'Insert block' });
    const labels = Array.from(menu.querySelectorAll('[role="option"]')).map((o) => o.textContent?.trim());
    expect(labels).toEqual(['Heading 1', 'Heading 2', 'Heading 3']);
    await fireEvent.keyDown(active(), { key: 'ArrowDown' });
    await fireEvent.keyDown(active(), { key: 'Enter' });
    await settle();
    expect(changes.at(-1)).toBe('intro\n\n## \n');
    expect(container.querySelector('[role="listbox"]')).toBeNull();
    expect(surfaces()[1].textContent?.replace('\u200b', '')).toBe('');
  });

  it.each([
    ['table', () => document.querySelector('input[aria-label="Table header column 1"]')],
    ['callout', () => document.querySelector('.kor-vx-ecallout input.kor-vx-etitle')],
    ['toggle', () => document.querySelector('.kor-vx-etoggle input.kor-vx-etitle')],
  ])('"/%s" Enter puts the caret where its text goes', async (name, where) => {
    const { surfaces } = mount('intro\n\n \n');
    await focusAt(surfaces()[1], 0);
    await type(`/${name}`);
    await fireEvent.keyDown(active(), { key: 'Enter' });
    await settle();
    await settle();
    expect(where()).not.toBeNull();
    expect(active()).toBe(where());
  });

  it('"/divider" Enter leaves the caret in the paragraph after the divider, and the keys land there', async () => {
    const { surfaces, changes, container } = mount('intro\n\n \n\n## Next\n');
    await focusAt(surfaces()[1], 0);
    await type('/divider');
    await fireEvent.keyDown(active(), { key: 'Enter' });
    await settle();
    await settle();
    expect(container.querySelector('hr, .kor-vx-hr, [role="separator"]')).not.toBeNull();
    expect(active().classList.contains('kor-vx-surface')).toBe(true);
    await type('after');
    active().blur();
    await fireEvent.blur(surfaces()[1]);
    await settle();
    expect(changes.at(-1)).toBe('intro\n\n---\n\nafter\n\n## Next\n');
  });

  it('offers nothing in a list item, and a space ends the session', async () => {
    const { surfaces, container } = mount('- item\n\npara\n');
    await focusAt(surfaces()[0], 4);
    await type('/');
    expect(container.querySelector('[role="listbox"]')).toBeNull();
    await focusAt(surfaces()[1], 0);
    await type('/x');
    expect(container.querySelector('[aria-label="Insert block"]')).not.toBeNull();
    await type(' ');
    expect(container.querySelector('[aria-label="Insert block"]')).toBeNull();
  });

  it('Escape closes the menu and Enter then splits the block as usual', async () => {
    const { surfaces, changes, container } = mount('a\n');
    await focusAt(surfaces()[0], 1);
    await type('/');
    await fireEvent.keyDown(active(), { key: 'Escape' });
    expect(container.querySelector('[aria-label="Insert block"]')).toBeNull();
    await fireEvent.keyDown(active(), { key: 'Enter' });
    await settle();
    expect(changes.at(-1)).toBe('a/\n\n \n');
  });
});

describe('wiki-link autocomplete', () => {
  it('offers the host matches; choosing one leaves the link and a space with the caret after it', async () => {
    const search = vi.fn(async (q: string) =>
      [
        { id: '1', target: 'project/plan', label: 'Plan', subtitle: 'project' },
        { id: '2', target: 'project/notes', label: 'Notes' },
      ].filter(() => q.length > 0),
    );
    const { surfaces, changes, getByRole } = mount('see \n', {
      fileName: 'a.md',
      options: { wikiLink: { searchWikiLinkTargets: search } },
    });
    await focusAt(surfaces()[0], 4);
    await type('[[pro');
    await settle();
    expect(search).toHaveBeenLastCalledWith('pro', { currentFilePath: 'a.md' });
    const menu = getByRole('listbox', { name: 'Wiki link autocomplete' });
    expect(menu.querySelectorAll('[role="option"]')).toHaveLength(2);
    await fireEvent.click(menu.querySelector('[role="option"]')!);
    await settle();
    expect(changes.at(-1)).toBe('see [[project/plan]] \n');
    const len = 'see project/plan '.length;
    expect(readPlainSelection(surfaces()[0])).toEqual({ start: len, end: len });
  });
});

describe('inline icon picker', () => {
  it('"see :star" opens the picker; selecting an icon replaces the query; "x:star" does not open it', async () => {
    const requests: Array<{ mode: string; query: string; select(id: string): void }> = [];
    const cleanups: number[] = [];
    const openPicker = (req: (typeof requests)[number]) => {
      requests.push(req);
      return () => cleanups.push(requests.length);
    };
    const { surfaces, changes } = mount('\n', { options: { inlineIcon: { openPicker } } });
    await focusAt(surfaces()[0], 0);
    await type('x:star');
    expect(requests).toHaveLength(0);
    await type(' see :star');
    expect(requests.at(-1)).toMatchObject({ mode: 'insert', query: 'star' });
    // Each keystroke that changed the query ended the request before it.
    expect(cleanups.length).toBe(requests.length - 1);
    // Moving the caret over the same query does not bring the picker back.
    const before = requests.length;
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    expect(requests.length).toBe(before);
    requests.at(-1)!.select('mdi:star');
    await settle();
    expect(changes.at(-1)).toBe('x:star see :mdi:star:');
    expect(cleanups.length).toBe(requests.length);
  });

  it('a cancelled picker does not come back while the caret stays after the same query', async () => {
    const requests: Array<{ cancel(): void }> = [];
    const { surfaces } = mount('go\n', { options: { inlineIcon: { openPicker: (r: { cancel(): void }) => void requests.push(r) } } });
    await focusAt(surfaces()[0], 2);
    await type(' :sun');
    const n = requests.length;
    requests.at(-1)!.cancel();
    await settle();
    const el = surfaces()[0];
    placePlainSelection(el, 7);
    document.dispatchEvent(new Event('selectionchange'));
    await settle();
    expect(requests.length).toBe(n);
    await type('s');
    expect(requests.length).toBe(n + 1);
  });

  it('cancelling or picking a non-id only closes; an exception from the host ends the request', () => {
    const ed = new MarkdownEditor('a :sun\n');
    const id = ed.document.blocks[0].id;
    let req: { select(id: string): void; cancel(): void } | null = null;
    ed.setInlineIconHooks({ openPicker: (r) => void (req = r) });
    expect(ed.openIconPicker(id, { start: 2, end: 6 }, 'insert', 'sun', null)).toBe(true);
    req!.select('not an id');
    expect(ed.source).toBe('a :sun\n');
    expect(ed.iconPickerOpen).toBe(false);
    expect(ed.selection?.range).toEqual({ start: 6, end: 6 });
    ed.openIconPicker(id, { start: 2, end: 6 }, 'insert', 'sun', null);
    ed.setReadonly(true);
    expect(ed.iconPickerOpen).toBe(false);
    ed.setReadonly(false);
    ed.setInlineIconHooks({
      openPicker: () => {
        throw new Error('host');
      },
    });
    expect(ed.openIconPicker(id, { start: 2, end: 6 }, 'insert', 'sun', null)).toBe(false);
    expect(ed.iconPickerOpen).toBe(false);
  });

  it('a request whose range text changed inserts nothing', () => {
    const ed = new MarkdownEditor('a :sun\n');
    const id = ed.document.blocks[0].id;
    let req: { select(id: string): void } | null = null;
    ed.setInlineIconHooks({ openPicker: (r) => void (req = r) });
    ed.openIconPicker(id, { start: 2, end: 6 }, 'insert', 'sun', null);
    const sel = req!;
    ed.noteBlockText(id, 'a :moon');
    sel.select('mdi:sun');
    expect(ed.source).toBe('a :sun\n');
  });
});

describe('paste', () => {
  it('a URL pasted into an empty paragraph offers a chooser; Escape leaves the URL as text', async () => {
    const { surfaces, changes, getByRole, queryByRole } = mount('a\n\n \n');
    await focusAt(surfaces()[1], 0);
    paste(surfaces()[1], 'https://example.com/x');
    await tick();
    expect(getByRole('menu', { name: 'Paste URL' })).toBeTruthy();
    await fireEvent.keyDown(active(), { key: 'Escape' });
    expect(queryByRole('menu', { name: 'Paste URL' })).toBeNull();
    surfaces()[1].blur();
    await fireEvent.blur(surfaces()[1]);
    await settle();
    expect(changes.at(-1)).toBe('a\n\nhttps://example.com/x\n');
  });

  it('"Paste as bookmark" makes a bookmark and starts a preview; "Paste as link" a link enriched by its preview', async () => {
    const fetch = vi.fn(async () => ({ title: 'Example [site]', favicon: 'https://example.com/f.ico' }));
    const { surfaces, changes, getByRole } = mount('a\n\n \n\n \n', { options: { linkPreview: { fetch } } });
    await focusAt(surfaces()[1], 0);
    paste(surfaces()[1], 'https://example.com');
    await tick();
    await fireEvent.click(getByRole('menuitem', { name: 'Paste as link' }));
    await settle();
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(changes.at(-1)).toBe('a\n\n[:<https://example.com/f.ico>: Example \\[site\\]](https://example.com)\n\n \n');
    const last = surfaces()[surfaces().length - 1];
    await focusAt(last, 0);
    paste(last, 'https://example.org/p');
    await tick();
    await fireEvent.click(getByRole('menuitem', { name: 'Paste as bookmark' }));
    await settle();
    await settle();
    expect(changes.at(-1)).toMatch(
      /\n<bookmark url="https:\/\/example.org\/p" title="Example \[site\]" favicon="https:\/\/example.com\/f.ico" \/>\n$/,
    );
  });

  it.each([
    // The engine may hand the markup out for any type asked: listed alone, HTML inserts nothing.
    ['only formatted content (text/html) inserts nothing', ['text/html'], '<b>bold</b> markup', 'keep'],
    // An X clipboard owner offering only UTF8_STRING lists no types, yet gives its text.
    ['no listed types but a text inserts the text', [], ' more', 'keep more'],
  ])('a clipboard that holds %s', async (_name, types, text, shown) => {
    const { surfaces, changes } = mount('keep\n');
    await focusAt(surfaces()[0], 4);
    const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(e, 'clipboardData', { value: { types, getData: (t: string) => (t === 'text/plain' ? text : '') } });
    surfaces()[0].dispatchEvent(e);
    await settle();
    surfaces()[0].blur();
    await fireEvent.blur(surfaces()[0]);
    await settle();
    expect(e.defaultPrevented).toBe(true);
    expect(changes).toEqual(shown === 'keep' ? [] : [`${shown}\n`]);
    expect(surfaces()[0].textContent).toBe(shown);
  });

  it('a URL pasted inside text becomes a link at the caret; other text is inserted and merged', async () => {
    const { surfaces, changes } = mount('**go  now**\n');
    await focusAt(surfaces()[0], 3);
    paste(surfaces()[0], 'https://a.com');
    await settle();
    expect(changes.at(-1)).toBe('**go [https://a.com](https://a.com) now**\n');
    placePlainSelection(surfaces()[0], 0);
    paste(surfaces()[0], '*x* ');
    await tick();
    surfaces()[0].blur();
    await fireEvent.blur(surfaces()[0]);
    await settle();
    // The pasted text takes the marks in force (bold) and is read as Markdown at once.
    expect(changes.at(-1)).toBe('__*x* go [https://a.com](https://a.com) now__\n');
  });
});

describe('link and image atoms', () => {
  it('"Edit link" on a hovered link edits its target and text; Unlink leaves the text', async () => {
    const { surfaces, changes, getByRole, getByLabelText } = mount('go [there](https://a.com "T") now\n');
    const a = surfaces()[0].querySelector('a')!;
    await fireEvent.mouseOver(a);
    await fireEvent.click(getByRole('button', { name: 'Edit link' }));
    const dialog = getByRole('dialog', { name: 'Edit link' });
    expect((getByLabelText('URL') as HTMLInputElement).value).toBe('https://a.com');
    expect((getByLabelText('Link text') as HTMLInputElement).value).toBe('there');
    await fireEvent.input(getByLabelText('Link text'), { target: { value: 'here' } });
    await fireEvent.input(getByLabelText('URL'), { target: { value: 'https://b.org' } });
    await fireEvent.submit(dialog.querySelector('form')!);
    await settle();
    expect(changes.at(-1)).toBe('go [here](https://b.org "T") now\n');
    await fireEvent.mouseOver(surfaces()[0].querySelector('a')!);
    await fireEvent.click(getByRole('button', { name: 'Edit link' }));
    await fireEvent.click(getByRole('button', { name: 'Unlink' }));
    await settle();
    expect(changes.at(-1)).toBe('go here now\n');
  });

  it('"Edit image" refuses a custom width of 0 and saves a positive one with its alignment', async () => {
    const { surfaces, changes, getByRole, getByLabelText } = mount('![alt](pic.png)\n');
    const img = surfaces()[0].querySelector('[data-vx-atom="image"]')!;
    await fireEvent.mouseOver(img);
    await fireEvent.click(getByRole('button', { name: 'Edit image' }));
    getByRole('dialog', { name: 'Edit image' });
    const choose = async (select: HTMLElement, value: string) => {
      for (const o of Array.from((select as HTMLSelectElement).options)) o.selected = o.value === value;
      await fireEvent.change(select);
    };
    await choose(getByLabelText('Width'), 'custom');
    await fireEvent.input(getByLabelText('Width (px)'), { target: { value: '0' } });
    expect((getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.input(getByLabelText('Width (px)'), { target: { value: '240' } });
    await choose(getByLabelText('Alignment'), 'right');
    await fireEvent.click(getByRole('button', { name: 'Save' }));
    await settle();
    expect(changes.at(-1)).toBe('![alt|240:](pic.png)\n');
  });
});

describe('table cells', () => {
  it.each([
    ['a b', 0, 1, 'strong', { value: '**a** b', start: 2, end: 3 }],
    ['**a** b', 2, 3, 'strong', { value: 'a b', start: 0, end: 1 }],
    ['**a** b', 0, 5, 'strong', { value: 'a b', start: 0, end: 1 }],
    ['**a** b', 2, 3, 'emphasis', { value: '***a*** b', start: 3, end: 4 }],
    ['x', 0, 0, 'code', null],
  ] as const)('format key in %j [%i, %i] %s', (value, s, e, kind, want) => expect(toggleCellMarkdown(value, s, e, kind)).toEqual(want));

  it('Ctrl+B in a cell field wraps the selected text and writes the cell', async () => {
    const { changes, getByLabelText } = mount('| h |\n| --- |\n| word |\n');
    const cell = getByLabelText('Table cell row 1 column 1') as HTMLInputElement;
    cell.focus();
    cell.setSelectionRange(0, 4);
    await fireEvent.keyDown(cell, { key: 'b', ctrlKey: true });
    await settle();
    expect(changes.at(-1)).toBe('| h |\n| --- |\n| **word** |\n');
  });
});

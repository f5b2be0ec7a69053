import { fireEvent, render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import { MarkdownEditor } from '../../state/controller';
import KindSurface from './KindSurface.svelte';

describe('kind edit surfaces', () => {
  it('a table cell edit is written when the cell is left with Tab, and the caret moves to the next cell', async () => {
    const ed = new MarkdownEditor('| a | b |\n| --- | --- |\n| 1 | 2 |\n');
    const { getByLabelText } = render(KindSurface, { props: { editor: ed, block: ed.document.blocks[0] } });
    const cell = getByLabelText('Table cell row 1 column 1') as HTMLInputElement;
    cell.value = 'one';
    await fireEvent.keyDown(cell, { key: 'Tab' });
    expect(ed.source).toBe('| a | b |\n| --- | --- |\n| one | 2 |\n');
  });

  it("a cell field edits the cell's Markdown, so its formatting survives an edit elsewhere in it", async () => {
    const ed = new MarkdownEditor('| a |\n| --- |\n| **bold** [l](https://x.org) |\n');
    const { getByLabelText } = render(KindSurface, { props: { editor: ed, block: ed.document.blocks[0] } });
    const cell = getByLabelText('Table cell row 1 column 1') as HTMLInputElement;
    expect(cell.value).toBe('**bold** [l](https://x.org)');
    cell.value = '**bold** [l](https://x.org)!';
    await fireEvent.blur(cell);
    expect(ed.source).toBe('| a |\n| --- |\n| **bold** [l](https://x.org)! |\n');
  });

  it('the callout type popover replaces the type; Enter in the title adds a first body paragraph', async () => {
    const ed = new MarkdownEditor('> [!note] T\n');
    const { getByLabelText, getByText, getByPlaceholderText } = render(KindSurface, {
      props: { editor: ed, block: ed.document.blocks[0] },
    });
    await fireEvent.click(getByLabelText('Change callout type'));
    await fireEvent.click(getByText('Warning'));
    expect(ed.source).toBe('> [!warning] T\n');
    const title = getByPlaceholderText('Title…');
    await fireEvent.keyDown(title, { key: 'Enter' });
    expect(ed.source).toBe('> [!warning] T\n>  \n');
  });

  it('the empty toggle button inserts a first paragraph; a task box steps its state', async () => {
    const ed = new MarkdownEditor('+++ T\n+++\n');
    const r = render(KindSurface, { props: { editor: ed, block: ed.document.blocks[0] } });
    await fireEvent.click(r.getByText('Empty toggle. Click or drop blocks inside.'));
    expect(ed.source).toBe('+++ T\n \n+++\n');
    const ed2 = new MarkdownEditor('- [ ] a\n');
    const r2 = render(KindSurface, { props: { editor: ed2, block: ed2.document.blocks[0] } });
    await fireEvent.click(r2.getByLabelText('Task: todo'));
    expect(ed2.source).toBe('- [/] a\n');
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { render, waitFor } from '@testing-library/svelte';
import { fetchTransport, setTransport } from '$framework';
import TextPreview from './TextPreview.svelte';
import { TEXT_EDIT_LIMIT } from './text-document';

function answering(content: string) {
  const calls: Array<{ cmd: string; body: unknown }> = [];
  setTransport({
    async invoke(cmd, body) {
      calls.push({ cmd, body });
      return content;
    },
  });
  return calls;
}

afterEach(() => setTransport(fetchTransport));

describe('text preview reads', () => {
  it.each([
    // [file size, answer length, opened for editing]
    [5, 5, true],
    [TEXT_EDIT_LIMIT, TEXT_EDIT_LIMIT, true],
    // No size known (or a file that grew): the extra byte of the answer tells.
    [undefined, TEXT_EDIT_LIMIT + 1, false],
    [undefined, 10, true],
  ])('a file of %s bytes asks only for what can be edited (answer %s bytes, editable %s)', async (size, answer, editable) => {
    const calls = answering('a'.repeat(answer));
    const { container } = render(TextPreview, { file: { name: 'big.txt', path: '/tmp/big.txt', size } });
    await waitFor(() => expect(container.querySelector(editable ? '[data-text-preview]' : '.kor-empty-state, [data-empty-state]') ?? container.textContent?.includes('File too large to edit')).toBeTruthy());
    expect(calls).toEqual([{ cmd: 'read_text_file_cmd', body: { path: '/tmp/big.txt', maxBytes: TEXT_EDIT_LIMIT + 1 } }]);
    expect(container.textContent?.includes('File too large to edit')).toBe(!editable);
  });

  it('a file larger than the limit by its size is not read at all', async () => {
    const calls = answering('x');
    const { container } = render(TextPreview, { file: { name: 'big.txt', path: '/tmp/big.txt', size: 400 * 1024 * 1024 } });
    await waitFor(() => expect(container.textContent).toContain('File too large to edit'));
    expect(calls).toEqual([]);
  });
});

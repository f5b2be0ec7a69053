import { afterEach, describe, expect, it } from 'vitest';
import { render, waitFor } from '@testing-library/svelte';
import { fetchTransport, setTransport } from '$framework';
import TextPreview from './TextPreview.svelte';

const LIMIT = 512 * 1024;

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

describe('text preview', () => {
  it.each([
    // [file size, answer length, note shown]
    [5, 5, false],
    [LIMIT, LIMIT, false],
    [400 * 1024 * 1024, LIMIT + 1, true],
    // No size known: the extra byte of the answer tells.
    [undefined, LIMIT + 1, true],
    [undefined, 10, false],
  ])('a file of %s bytes asks only for the shown prefix (answer %s bytes, note %s)', async (size, answer, note) => {
    const calls = answering('a'.repeat(answer));
    const { container } = render(TextPreview, { file: { name: 'big.txt', path: '/tmp/big.txt', size } });
    await waitFor(() => expect(container.querySelector('[data-text-preview]')).toBeTruthy());
    expect(calls).toEqual([{ cmd: 'read_text_file_cmd', body: { path: '/tmp/big.txt', maxBytes: LIMIT + 1 } }]);
    expect(container.textContent?.includes('Only the beginning of this file is shown.')).toBe(note);
  });
});

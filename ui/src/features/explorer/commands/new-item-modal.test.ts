import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import OverlayRoot from 'ostrelan-ui/test/OverlayRoot.svelte';
import { getModalManager } from 'ostrelan-ui';
import NewItemModal from './NewItemModal.svelte';

describe('New File dialog', () => {
  it('has the keyboard in its name field as it opens, before any frame, and gives it back on Cancel', async () => {
    render(OverlayRoot, {});
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    // No frame comes while the dialog opens (a busy page): whatever is typed at once is the name.
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = () => 0;
    try {
      const result = getModalManager().open<string>(NewItemModal, {
        kind: 'file',
        folder: '/tmp/Pages',
        extension: 'md',
        create: async () => {},
      });
      flushSync();
      await Promise.resolve();
      const field = document.querySelector<HTMLInputElement>('[data-testid="new-item-name"]')!;
      expect(document.activeElement).toBe(field);
      await fireEvent.input(field, { target: { value: 'Plan' } });
      await fireEvent.click([...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Cancel')!);
      expect(await result).toBeUndefined();
      flushSync();
      expect(document.activeElement).toBe(opener);
    } finally {
      window.requestAnimationFrame = raf;
      opener.remove();
    }
  });
});

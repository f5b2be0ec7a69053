import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import OverlayRoot from 'ostrelan-ui/test/OverlayRoot.svelte';
import { confirmProtectedFolderMove } from './korvel-warning';

describe('protected-folder warning', () => {
  it('ignores the backdrop, answers false on Escape and true on Move Anyway', async () => {
    render(OverlayRoot, {});
    const first = confirmProtectedFolderMove();
    await tick();
    expect(document.body.textContent).toContain('You are about to move protected metadata files');
    const layer = document.querySelector<HTMLElement>('.kor-modal-layer')!;
    await fireEvent.click(layer);
    await fireEvent.mouseDown(layer);
    await tick();
    expect(document.querySelector('.standard-modal')).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(await first).toBe(false);

    const second = confirmProtectedFolderMove();
    await tick();
    const move = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Move Anyway')!;
    await fireEvent.click(move);
    expect(await second).toBe(true);
  });
});

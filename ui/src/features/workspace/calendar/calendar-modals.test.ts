import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { getModalManager } from 'ostrelan-ui';
import OverlayRoot from 'ostrelan-ui/test/OverlayRoot.svelte';
import { openCalendarPropertySetup, openCalendarTransferModal } from './calendar-modals';

const buttonNamed = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);

afterEach(() => cleanup());

describe('Calendar transfer modal', () => {
  it('names the count and the operation, and answers each button', async () => {
    render(OverlayRoot, {});
    const modals = getModalManager();
    const one = openCalendarTransferModal(modals, 'move', 1);
    await tick();
    expect(document.body.textContent).toContain('Destination Has No Calendar');
    expect(document.body.textContent).toContain(
      'This item has Calendar values, but the destination Workspace Folder has no Calendar property.',
    );
    await fireEvent.click(buttonNamed('Create Calendar & Move')!);
    expect(await one).toBe('create');

    const many = openCalendarTransferModal(modals, 'copy', 3);
    await tick();
    expect(document.body.textContent).toContain(
      '3 items have Calendar values, but the destination Workspace Folder has no Calendar property.',
    );
    await fireEvent.click(buttonNamed('Copy Without Calendar')!);
    expect(await many).toBe('without-calendar');

    const cancelled = openCalendarTransferModal(modals, 'copy', 2);
    await tick();
    await fireEvent.click(buttonNamed('Cancel')!);
    expect(await cancelled).toBeNull();

    const escaped = openCalendarTransferModal(modals, 'move', 2);
    await tick();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(await escaped).toBeNull();
  });
});

describe('Calendar property setup', () => {
  it('offers None and every Date property; dismissing answers null', async () => {
    render(OverlayRoot, {});
    const modals = getModalManager();
    const none = openCalendarPropertySetup(modals, [
      { id: 'due', displayName: 'Due', icon: 'ostrelan-mono:calendar' },
      { id: 'start', name: 'start' },
    ]);
    await tick();
    expect(document.body.textContent).toContain('Create Calendar Property');
    expect(document.body.textContent).toContain(
      'Optionally copy existing Date values into Calendar. The original property and its values will not change.',
    );
    expect(document.body.textContent).toContain('Copy values from');
    await fireEvent.click(buttonNamed('Create')!);
    expect(await none).toEqual({});

    const chosen = openCalendarPropertySetup(modals, [
      { id: 'due', displayName: 'Due' },
      { id: 'start', name: 'start' },
    ]);
    await tick();
    const trigger = document.querySelector<HTMLButtonElement>('[aria-labelledby="kor-calendar-setup-source"]')!;
    expect(trigger.textContent).toContain('None');
    await fireEvent.click(trigger);
    await tick();
    const labels = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim());
    expect(labels).toEqual(['None', 'Due', 'start']);
    await fireEvent.click([...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent?.trim() === 'Due')!);
    await tick();
    await fireEvent.click(buttonNamed('Create')!);
    expect(await chosen).toEqual({ sourcePropertyId: 'due' });

    const dismissed = openCalendarPropertySetup(modals, []);
    await tick();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(await dismissed).toBeNull();
  });
});

import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import OverlayRoot from '../test/OverlayRoot.svelte';
import TestDialog from '../test/TestDialog.svelte';
import { ModalManager, getModalManager, resetModalManager } from './modal/manager.svelte';
import type { Overlays } from './setup';

function mount() {
  let overlays!: Overlays;
  const view = render(OverlayRoot, { onready: (o: Overlays) => (overlays = o) });
  return { view, modal: overlays.modal };
}
const layers = () => [...document.querySelectorAll<HTMLElement>('.kor-modal-layer')];
const lastDialog = () => [...document.querySelectorAll<HTMLElement>('.kor-dialog')].at(-1)!;
const key = (k: string, target: EventTarget = window) => fireEvent.keyDown(target, { key: k });

afterEach(() => {
  document.body.innerHTML = '';
});

describe('modal stack', () => {
  it('fails before any window root set the manager up', () => {
    resetModalManager();
    expect(() => getModalManager()).toThrow(
      'ModalManager not initialized. Ensure provideModalManager() is called before using getModalManager().',
    );
  });

  it('stacks layers; only the top one is interactive and takes backdrop clicks and Escape', async () => {
    const { modal } = mount();
    const lowerPoke = vi.fn();
    const first = modal.open(TestDialog, { label: 'a', onpoke: lowerPoke });
    const second = modal.open(TestDialog, { label: 'b' });
    flushSync();
    expect(modal.stack.map((e) => e.id)).toEqual(['modal-1', 'modal-2']);
    const [lower, upper] = layers();
    expect(lower.style.zIndex).toBe('1000');
    expect(upper.style.zIndex).toBe('1010');
    expect(lower.hasAttribute('inert')).toBe(true);
    expect(upper.hasAttribute('inert')).toBe(false);
    expect(lower.getAttribute('role')).toBe('dialog');
    expect(lower.getAttribute('aria-modal')).toBe('true');

    await fireEvent.click(lower); // the lower backdrop does nothing
    expect(modal.stack).toHaveLength(2);
    await fireEvent.click(upper.querySelector('.test-dialog')!); // a click on the dialog is not a backdrop click
    expect(modal.stack).toHaveLength(2);

    await key('Escape');
    expect(modal.stack.map((e) => e.id)).toEqual(['modal-1']);
    expect(await second).toBeUndefined();
    flushSync();
    expect(layers()[0].hasAttribute('inert')).toBe(false);

    await fireEvent.click(layers()[0]);
    expect(await first).toBeUndefined();
    expect(modal.hasModals).toBe(false);
  });

  it("resolves with the dialog's own result and settles every promise on closeAll", async () => {
    const { modal } = mount();
    const a = modal.open(TestDialog, { label: 'a' });
    const b = modal.open(TestDialog, { label: 'b' });
    flushSync();
    await fireEvent.click(document.querySelector('[data-label="b"] button:last-child')!);
    expect(await b).toBe('done b');
    const c = modal.open(TestDialog, { label: 'c' }, { closeOnEscape: false, closeOnBackdrop: false });
    flushSync();
    await key('Escape');
    await fireEvent.click(layers()[1]);
    expect(modal.stack).toHaveLength(2);
    modal.closeAll();
    expect(await Promise.all([a, c])).toEqual([undefined, undefined]);
    modal.close('ignored');
    expect(modal.stack).toHaveLength(0);
  });

  it('a closed dialog fading out lies under the next one and its late answer closes nothing', async () => {
    // Motion on, and every animation held until released: the closed layer stays while it fades.
    const matchMedia = window.matchMedia;
    const animate = Element.prototype.animate;
    const held: Array<() => void> = [];
    window.matchMedia = ((q: string) => ({ ...matchMedia(q), matches: false })) as typeof window.matchMedia;
    Element.prototype.animate = function () {
      const a = {
        onfinish: null as null | (() => void),
        cancel() {},
        finish() {},
        play() {},
        pause() {},
        currentTime: 0,
        playState: 'running',
        finished: Promise.resolve(),
      };
      held.push(() => a.onfinish?.());
      return a as unknown as Animation;
    };
    try {
      const { modal } = mount();
      const first = modal.open(TestDialog, { label: 'a' });
      flushSync();
      while (held.length) held.shift()!();
      const staleClose = document.querySelector<HTMLButtonElement>('[data-label="a"] button:last-child')!;
      await fireEvent.click(staleClose);
      expect(await first).toBe('done a');
      const second = modal.open(TestDialog, { label: 'b' });
      flushSync();
      await Promise.resolve();
      for (const frame of held.splice(0)) frame(); // the frame that starts the fade-out

      const leaving = document.querySelector<HTMLElement>('[data-label="a"]')!.closest<HTMLElement>('.kor-modal-layer')!;
      const open = document.querySelector<HTMLElement>('[data-label="b"]')!.closest<HTMLElement>('.kor-modal-layer')!;
      expect(leaving.hasAttribute('data-leaving')).toBe(true);
      expect(Number(leaving.style.zIndex)).toBeLessThan(Number(open.style.zIndex));

      // A second press on the leaving dialog (a repeated key, a double click) answers for it alone.
      staleClose.click();
      flushSync();
      expect(modal.stack.map((e) => e.props.label)).toEqual(['b']);
      modal.closeEntry('modal-1', 'late');
      expect(modal.stack).toHaveLength(1);

      while (held.length) held.shift()!();
      flushSync();
      expect(document.querySelector('[data-label="a"]')).toBeNull();
      modal.closeEntry(modal.stack[0].id, 'b by id');
      expect(await second).toBe('b by id');
    } finally {
      window.matchMedia = matchMedia;
      Element.prototype.animate = animate;
    }
  });

  it('copies icon options into props and numbers ids per manager', () => {
    const m = new ModalManager();
    void m.open(TestDialog, { label: 'x' }, { icon: 'mdi:home', iconColor: 'red' });
    void m.open(TestDialog, { label: 'y', icon: 'mdi:star' }, { icon: 'mdi:home' });
    expect(m.stack.map((e) => [e.id, e.props.icon, e.props.iconColor])).toEqual([
      ['modal-1', 'mdi:home', 'red'],
      ['modal-2', 'mdi:star', undefined],
    ]);
  });
});

describe('built-in dialogs', () => {
  it('confirm: Escape resolves false, Enter anywhere confirms before other handlers see it', async () => {
    const { modal } = mount();
    const escaped = modal.confirm({ title: 'Delete?', message: 'Sure?' });
    flushSync();
    await fireEvent.click(layers()[0]); // the backdrop does not close a confirm
    expect(modal.stack).toHaveLength(1);
    await key('Escape');
    expect(await escaped).toBe(false);

    const other = vi.fn();
    document.addEventListener('keydown', other);
    const entered = modal.confirm({ title: 'Move?', danger: true });
    flushSync();
    expect(document.querySelector('.kor-button--danger')?.textContent?.trim()).toBe('Confirm');
    await key('Enter', document.body);
    expect(await entered).toBe(true);
    expect(other).not.toHaveBeenCalled();
    document.removeEventListener('keydown', other);

    const cancelled = modal.confirm({ title: 'Again?' });
    flushSync();
    await fireEvent.click(document.querySelector('.kor-button--ghost')!);
    expect(await cancelled).toBe(false);
  });

  it('confirm: Enter on a focused button answers with that button, not with a confirmation', async () => {
    const { modal } = mount();
    const other = vi.fn();
    window.addEventListener('keydown', other);
    const cases: Array<['ghost' | 'danger', boolean]> = [
      ['ghost', false],
      ['danger', true],
    ];
    for (const [variant, expected] of cases) {
      const answer = modal.confirm({ title: 'Delete forever?', danger: true });
      flushSync();
      const button = document.querySelector<HTMLButtonElement>(`.kor-button--${variant}`)!;
      button.focus();
      await key('Enter', button);
      expect(await answer).toBe(expected);
      expect(modal.hasModals).toBe(false);
    }
    expect(other).not.toHaveBeenCalled();
    window.removeEventListener('keydown', other);
  });

  it('confirm shows a message with angle brackets literally, keeping line breaks', async () => {
    const { modal } = mount();
    void modal.confirm({ title: 'Trash', message: 'Move <script>x</script>.txt\nto the Trash?' });
    flushSync();
    const message = document.querySelector('.kor-dialog__message')!;
    expect(message.textContent).toBe('Move <script>x</script>.txt\nto the Trash?');
    expect(message.querySelector('script')).toBeNull();
  });

  it('prompt: Escape resolves nothing, an emptied field resolves the empty text, Enter submits', async () => {
    const { modal } = mount();
    const escaped = modal.prompt({ title: 'Name', defaultValue: 'draft' });
    flushSync();
    expect(document.querySelector<HTMLInputElement>('.kor-dialog input')!.value).toBe('draft');
    await key('Escape');
    expect(await escaped).toBeUndefined();

    const emptied = modal.prompt({ title: 'Name', defaultValue: 'draft' });
    flushSync();
    const input = lastDialog().querySelector('input')!;
    await fireEvent.input(input, { target: { value: '' } });
    await fireEvent.click([...lastDialog().querySelectorAll('button')].find((b) => b.textContent?.trim() === 'OK')!);
    expect(await emptied).toBe('');

    const typed = modal.prompt({ title: 'Name' });
    flushSync();
    const field = lastDialog().querySelector('input')!;
    await fireEvent.input(field, { target: { value: 'Reports' } });
    await key('Enter', field);
    expect(await typed).toBe('Reports');
  });

  it('alert closes on Enter anywhere and resolves nothing', async () => {
    const { modal } = mount();
    const done = modal.alert({ title: 'Saved', message: 'All good' });
    flushSync();
    expect(document.querySelector('.kor-dialog [data-icon]')?.getAttribute('data-icon')).toBe('carbon:information-filled');
    await key('Enter', document.body);
    expect(await done).toBeUndefined();
  });
});

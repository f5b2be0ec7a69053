import { afterEach, describe, expect, it } from 'vitest';
import { createFocusTrap } from './focus-trap';

function container(html: string) {
  const el = document.createElement('div');
  el.innerHTML = html;
  document.body.appendChild(el);
  return el;
}
const tab = (shiftKey = false) => {
  const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e;
};
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

afterEach(() => {
  document.body.innerHTML = '';
});

describe('focus trap', () => {
  it('gives focus back when it leaves from inside, and leaves focus the user gave elsewhere', async () => {
    const list = container('<div id="list" tabindex="0">list</div>').querySelector('div')!;
    const editor = container('<textarea id="editor"></textarea>').querySelector('textarea')!;
    // A trap over an element without anything focusable (a closing overlay) cannot pull focus back.
    list.focus();
    const empty = container('<p>busy</p>');
    const detachEmpty = createFocusTrap()()(empty);
    editor.focus();
    detachEmpty();
    empty.remove();
    await Promise.resolve();
    expect(document.activeElement?.id).toBe('editor');
    // Focus still inside the trap when it ends: back to where it was before.
    list.focus();
    const dialog = container('<button id="ok">ok</button>');
    const detach = createFocusTrap()()(dialog);
    await frame();
    expect(document.activeElement?.id).toBe('ok');
    detach();
    await Promise.resolve();
    expect(document.activeElement?.id).toBe('list');
  });

  it('focuses the first element with the next frame, unless a field inside has taken focus before that frame', async () => {
    const outside = container('<button id="outside">list</button>').querySelector('button')!;
    outside.focus();
    const dialog = container('<input id="pattern"><input id="template">');
    const detach = createFocusTrap()()(dialog);
    expect(document.activeElement?.id).toBe('outside');
    await frame();
    expect(document.activeElement?.id).toBe('pattern');
    detach();
    await Promise.resolve();
    // A late frame: the second field was focused (and typed into) before the frame came.
    outside.focus();
    const again = createFocusTrap()()(dialog);
    (dialog.querySelector('#template') as HTMLInputElement).focus();
    await frame();
    expect(document.activeElement?.id).toBe('template');
    again();
  });

  it('cycles Tab and Shift+Tab between the first and last elements, skipping what cannot take focus', async () => {
    const outside = container('<button id="before">before</button>').querySelector('button')!;
    outside.focus();
    const el = container(
      '<button id="a">a</button><button disabled>x</button><a>no href</a><input id="b"><span tabindex="-1">s</span><button id="hidden" style="display:none">h</button><a id="c" href="#">c</a>',
    );
    const trap = createFocusTrap();
    const detach = trap()(el);
    await frame();
    expect(document.activeElement?.id).toBe('a');
    expect(tab(true).defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('c');
    expect(tab().defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('a');
    expect(tab().defaultPrevented).toBe(false); // the browser moves a → b itself

    // Focus escaping to another element is pulled back to the first one.
    outside.focus();
    expect(document.activeElement?.id).toBe('a');

    trap.deactivate();
    expect(trap.active).toBe(false);
    expect(document.activeElement?.id).toBe('before');
    detach?.();
  });

  it('swallows Tab when nothing can take focus', () => {
    const el = container('<p>Nothing to focus</p>');
    const trap = createFocusTrap({ autoFocus: false });
    trap()(el);
    expect(tab().defaultPrevented).toBe(true);
    expect(tab(true).defaultPrevented).toBe(true);
    trap.deactivate();
  });

  it('deactivates on Escape when asked to, and disabling does not restore focus', async () => {
    const before = container('<button>before</button>').querySelector('button')!;
    before.focus();
    const el = container('<button id="x">x</button>');
    let escaped = 0;
    const trap = createFocusTrap({ escapeDeactivates: true, onEscape: () => escaped++ });
    trap()(el);
    await frame();
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect([escaped, trap.active]).toEqual([1, false]);
    expect(document.activeElement).toBe(before);

    const again = createFocusTrap();
    again()(el);
    await frame();
    again({ enabled: false })(el);
    expect(again.active).toBe(false);
    expect(document.activeElement?.id).toBe('x');
  });
});

describe('focus trap and overlays of the dialog', () => {
  it('lets the focus into an overlay moved to the body (a select list opened in the dialog), not into other elements', async () => {
    const { portalToBody } = await import('./portal');
    const outside = container('<button id="outside">outside</button>').querySelector('button')!;
    const dialog = container('<button id="trigger">choose</button>');
    const detach = createFocusTrap()()(dialog);
    await frame();
    const list = document.createElement('div');
    list.id = 'list';
    list.tabIndex = -1;
    const undo = portalToBody(list);
    list.focus();
    expect(document.activeElement?.id).toBe('list');
    outside.focus();
    expect(document.activeElement?.id).toBe('trigger');
    if (typeof undo === 'function') undo();
    detach();
  });
});

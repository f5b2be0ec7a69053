// @vitest-environment jsdom
// The long popover of a help spot (jsdom: the allow-list sanitiser needs a full DOM, as in the window).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import HelpModeHost from './HelpModeHost.svelte';
import { HelpManager } from './help-manager.svelte';

const content = (label: string) => ({ label, shortDescription: `${label} short`, extendedDescription: `${label} **long**` });

function spotElement(rect = { left: 10, top: 10, width: 100, height: 30 }): HTMLElement {
  const el = document.createElement('button');
  el.getBoundingClientRect = () =>
    ({ ...rect, right: rect.left + rect.width, bottom: rect.top + rect.height, x: rect.left, y: rect.top, toJSON: () => ({}) }) as DOMRect;
  document.body.appendChild(el);
  return el;
}

let manager: HelpManager;
beforeEach(() => {
  manager = new HelpManager();
  manager.init();
});
afterEach(() => {
  manager.destroy();
  document.body.innerHTML = '';
});

describe('the long popover', () => {
  it('renders the longer text as Markdown and offers "Read more" only with a guide page', async () => {
    const withPage = spotElement();
    const without = spotElement({ left: 300, top: 10, width: 80, height: 30 });
    manager.register(withPage, {
      ...content('Alpha'),
      extendedDescription: 'Alpha <b>x</b> **long** <img src=x onerror=alert(1)>',
      docSlug: 'guide/a',
    });
    manager.register(without, content('Beta'));
    const onReadMore = vi.fn();
    render(HelpModeHost, { manager, onReadMore });
    manager.activate();
    without.dispatchEvent(new MouseEvent('click', { bubbles: true, altKey: true }));
    flushSync();
    expect(document.querySelector('[data-testid="help-popover"]')?.getAttribute('aria-label')).toBe('Beta');
    expect([...document.querySelectorAll('[data-testid="help-popover"] button')].map((b) => b.textContent?.trim())).toEqual([]);
    withPage.dispatchEvent(new MouseEvent('click', { bubbles: true, altKey: true }));
    flushSync();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="help-popover"] strong')?.textContent).toBe('long'));
    expect(document.querySelector('[data-testid="help-popover"] [onerror]')).toBeNull();
    const more = [...document.querySelectorAll('[data-testid="help-popover"] button')].find(
      (b) => b.textContent?.trim() === 'Read more',
    ) as HTMLButtonElement;
    more.click();
    expect(onReadMore).toHaveBeenCalledWith('guide/a');
  });
});

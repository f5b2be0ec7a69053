import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import ExplorerConfigurationPanel from './ExplorerConfigurationPanel.svelte';
import {
  explorerConfigurationMaxHeight,
  explorerConfigurationTriggerSelector,
  hasPortaledOverlay,
  isPortaledOverlayTarget,
  shouldIgnoreExplorerConfigurationLightDismiss,
} from './explorer-configuration.logic';

function add(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.appendChild(host);
  return host.firstElementChild as HTMLElement;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('light dismiss rules', () => {
  it.each([
    ['a menu', '<div role="menu"><span id="t">x</span></div>', true],
    ['a dialog', '<div role="dialog"><span id="t">x</span></div>', true],
    ['an aria-modal element', '<div aria-modal="true"><span id="t">x</span></div>', true],
    ['a picker drop-down', '<div class="kor-select-layer" role="presentation"><div role="listbox"><span id="t">x</span></div></div>', true],
    ['a listbox elsewhere', '<div role="listbox"><span id="t">x</span></div>', true],
    ['the file listing', '<div class="kor-browser__list" role="listbox"><span id="t">x</span></div>', false],
    ['the older listing class', '<div class="file-browser__list-panel" role="listbox"><span id="t">x</span></div>', false],
    ['a column of the Columns view', '<div class="kor-column" role="listbox"><span id="t">x</span></div>', false],
    ['a plain element', '<div><span id="t">x</span></div>', false],
  ])('%s counts as a floating overlay: %s', (_name, html, expected) => {
    add(html);
    expect(isPortaledOverlayTarget(document.getElementById('t'))).toBe(expected);
  });

  it('sees an open overlay in the document, but not the file listing', () => {
    add('<div class="kor-browser__list" role="listbox"></div>');
    add('<div class="kor-column" role="listbox"></div><div class="kor-column" role="listbox"></div>');
    expect(hasPortaledOverlay(document)).toBe(false);
    add('<div role="menu"></div>');
    expect(hasPortaledOverlay(document)).toBe(true);
  });

  it('ignores presses in the panel, on its trigger and on non-nodes', () => {
    const panel = add('<section><button id="in">x</button></section>');
    add(`<button data-explorer-configuration-trigger="sort-filter"><span id="trig">t</span></button>`);
    const outside = add('<div id="out"></div>');
    const sel = explorerConfigurationTriggerSelector('sort-filter');
    expect(sel).toBe('[data-explorer-configuration-trigger="sort-filter"]');
    expect(shouldIgnoreExplorerConfigurationLightDismiss(null, panel, sel)).toBe(true);
    expect(shouldIgnoreExplorerConfigurationLightDismiss(document.getElementById('in'), panel, sel)).toBe(true);
    expect(shouldIgnoreExplorerConfigurationLightDismiss(document.getElementById('trig'), panel, sel)).toBe(true);
    expect(shouldIgnoreExplorerConfigurationLightDismiss(document.getElementById('trig'), panel, null)).toBe(false);
    expect(shouldIgnoreExplorerConfigurationLightDismiss(outside, panel, sel)).toBe(false);
  });

  it('limits the height to the window, never below zero', () => {
    expect(explorerConfigurationMaxHeight(800, 100)).toBe(688);
    expect(explorerConfigurationMaxHeight(100, 200)).toBe(0);
  });
});

describe('ExplorerConfigurationPanel', () => {
  it('closes on an outside press and on Escape, and stays for overlays, its own body and with light dismiss off', async () => {
    const onClose = vi.fn();
    const view = render(ExplorerConfigurationPanel, {
      width: 300,
      ariaLabel: 'Configure view',
      title: 'Configure view',
      closeLabel: 'Close Configure view',
      onClose,
      lightDismiss: true,
    });
    const panel = view.getByRole('region', { name: 'Configure view' });
    expect(panel.style.width).toBe('300px');
    await fireEvent.pointerDown(panel);
    expect(onClose).not.toHaveBeenCalled();
    const menu = add('<div role="menu"><span>entry</span></div>');
    await fireEvent.pointerDown(menu.firstElementChild!);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    menu.remove();
    await fireEvent.pointerDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    await fireEvent.click(view.getByRole('button', { name: 'Close Configure view' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('shows a back button in place of the icon and leaves presses alone without light dismiss', async () => {
    const onClose = vi.fn();
    const onBack = vi.fn();
    const view = render(ExplorerConfigurationPanel, {
      width: 480,
      ariaLabel: 'Sort',
      title: 'Sort',
      icon: 'mdi:sort',
      showBack: true,
      onBack,
      onClose,
    });
    await fireEvent.click(view.getByRole('button', { name: 'Back' }));
    expect(onBack).toHaveBeenCalledOnce();
    await fireEvent.pointerDown(document.body);
    expect(onClose).not.toHaveBeenCalled();
  });
});

import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { ModalManager } from 'ostrelan-ui';
import PropertyOptionEditorBody from './PropertyOptionEditorBody.svelte';
import NumberDisplayAsCustomEditor from './NumberDisplayAsCustomEditor.svelte';
import { affixDraftFrom, normalizedAffix, setNumberPropertyDisplayAs } from './number-format';
import type { ConfigEditorManager, PropertyDef } from './manager';

const OPTION = { id: 'o1', value: 'Done', sortOrder: 0, color: { kind: 'theme' as const, token: 'green' as const } };
const nameField = (c: HTMLElement) => c.querySelector('input[aria-label="Option name"]') as HTMLInputElement;
const deleteButton = (c: HTMLElement) =>
  [...c.querySelectorAll('button')].find((b) => b.textContent?.includes('Delete option')) as HTMLButtonElement;

describe('option editor body', () => {
  it('writes a trimmed changed name on blur, nothing for an unchanged or empty one, and keeps the text on failure', async () => {
    const onupdate = vi.fn(async () => false);
    const { container } = render(PropertyOptionEditorBody, { option: OPTION, propertyType: 'select', onupdate });
    const field = nameField(container);
    await fireEvent.focus(field);
    await fireEvent.input(field, { target: { value: '  Finished ' } });
    await fireEvent.blur(field);
    expect(onupdate).toHaveBeenCalledWith('o1', 'Finished', OPTION.color, undefined);
    await tick();
    expect(field.value).toBe('  Finished ');
    await fireEvent.focus(field);
    await fireEvent.input(field, { target: { value: '   ' } });
    await fireEvent.blur(field);
    expect(field.value).toBe('Done');
    await fireEvent.focus(field);
    await fireEvent.input(field, { target: { value: 'Done' } });
    await fireEvent.blur(field);
    expect(onupdate).toHaveBeenCalledTimes(1);
  });

  it('restores the name and closes on Escape', async () => {
    const onupdate = vi.fn(async () => true);
    const onclose = vi.fn();
    const { container } = render(PropertyOptionEditorBody, { option: OPTION, propertyType: 'select', onupdate, onclose });
    const field = nameField(container);
    await fireEvent.focus(field);
    await fireEvent.input(field, { target: { value: 'Other' } });
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(field.value).toBe('Done');
    expect(onclose).toHaveBeenCalled();
    expect(onupdate).not.toHaveBeenCalled();
  });

  it('deletes a Select option at once and a Tags option only after "Delete Everywhere"', async () => {
    const modals = new ModalManager();

    const ondelete = vi.fn(async () => true);
    const onclose = vi.fn();
    const select = render(PropertyOptionEditorBody, { option: OPTION, propertyType: 'select', ondelete, onclose, modals });
    await fireEvent.click(deleteButton(select.container));
    await vi.waitFor(() => expect(ondelete).toHaveBeenCalledWith('o1'));
    expect(onclose).toHaveBeenCalledTimes(1);

    ondelete.mockClear();
    const tags = render(PropertyOptionEditorBody, { option: OPTION, propertyType: 'tags', ondelete, onclose, modals });
    await fireEvent.click(deleteButton(tags.container));
    await vi.waitFor(() => expect(modals.stack.length).toBe(1));
    expect(modals.stack[0].props).toMatchObject({
      title: 'Delete Tag',
      message: 'Delete this tag from the global registry and all known local workspaces?',
      confirmLabel: 'Delete Everywhere',
      danger: true,
    });
    modals.close(false);
    await tick();
    expect(ondelete).not.toHaveBeenCalled();
    await fireEvent.click(deleteButton(tags.container));
    await vi.waitFor(() => expect(modals.stack.length).toBe(1));
    modals.close(true);
    await vi.waitFor(() => expect(ondelete).toHaveBeenCalledWith('o1'));

    // A failed delete leaves the editor open.
    onclose.mockClear();
    ondelete.mockResolvedValueOnce(false);
    await fireEvent.click(deleteButton(select.container));
    await vi.waitFor(() => expect(ondelete).toHaveBeenCalledTimes(2));
    expect(onclose).not.toHaveBeenCalled();
  });
});

describe('number display format', () => {
  it('normalises the custom affix and refuses one of 17 characters', () => {
    expect(affixDraftFrom(null)).toEqual({ prefix: '', suffix: '', prefixSpacing: 'attached', suffixSpacing: 'spaced' });
    expect(normalizedAffix({ prefix: ' ~ ', suffix: '', prefixSpacing: 'spaced', suffixSpacing: 'spaced' })).toEqual({
      prefix: '~',
      prefixSpacing: 'spaced',
      suffixSpacing: 'spaced',
    });
    expect(normalizedAffix({ prefix: 'x'.repeat(16), suffix: '', prefixSpacing: 'attached', suffixSpacing: 'spaced' })).not.toBeNull();
    expect(normalizedAffix({ prefix: 'x'.repeat(17), suffix: '', prefixSpacing: 'attached', suffixSpacing: 'spaced' })).toBeNull();
    expect(normalizedAffix({ prefix: '', suffix: '  ', prefixSpacing: 'attached', suffixSpacing: 'spaced' })).toBeNull();
    expect(normalizedAffix({ prefix: 'a\u200bb', suffix: '', prefixSpacing: 'attached', suffixSpacing: 'spaced' })).toBeNull();
  });

  it('previews -123.45 and applies only a valid affix', async () => {
    const onapply = vi.fn(async () => true);
    const onclose = vi.fn();
    const { container } = render(NumberDisplayAsCustomEditor, { affix: { suffix: 'pts' }, onapply, onclose });
    const apply = container.querySelector('[data-number-apply]') as HTMLButtonElement;
    expect(container.querySelector('[data-number-preview]')?.textContent?.replace(/\s+/g, '')).toBe('-123.45pts');
    await fireEvent.input(container.querySelector('[data-number-prefix]')!, { target: { value: 'x'.repeat(17) } });
    expect(apply.disabled).toBe(true);
    await fireEvent.input(container.querySelector('[data-number-prefix]')!, { target: { value: '≈' } });
    expect(apply.disabled).toBe(false);
    await fireEvent.click(apply);
    await vi.waitFor(() => expect(onclose).toHaveBeenCalled());
    expect(onapply).toHaveBeenCalledWith({ prefix: '≈', suffix: 'pts', prefixSpacing: 'attached', suffixSpacing: 'spaced' });
  });

  it('writes the format on the current config, removing it for the plain number', async () => {
    const property = {
      id: 'n',
      name: 'n',
      type: 'number',
      config: { displayAs: 'number-currency-usd', other: 1 },
    } as unknown as PropertyDef;
    const updateProperty = vi.fn(async () => true);
    const manager = { getProperty: () => property, updateProperty } as unknown as ConfigEditorManager;
    await setNumberPropertyDisplayAs(manager, 'n', null);
    expect(updateProperty).toHaveBeenLastCalledWith('n', { config: { other: 1 } });
    await setNumberPropertyDisplayAs(manager, 'n', 'number-custom', { suffix: 'u' });
    expect(updateProperty).toHaveBeenLastCalledWith('n', {
      config: { displayAs: 'number-custom', other: 1, customNumberAffix: { suffix: 'u' } },
    });
    expect(
      await setNumberPropertyDisplayAs({ getProperty: () => undefined, updateProperty } as unknown as ConfigEditorManager, 'gone', null),
    ).toBe(false);
  });
});

describe('options configuration editor', () => {
  it('writes through the manager and opens each option as a nested submenu inside a menu', async () => {
    const { default: PropertyOptionsEditor } = await import('./PropertyOptionsEditor.svelte');
    const property = { id: 'p', name: 'p', type: 'select', config: { options: [OPTION] } } as unknown as PropertyDef;
    const state = $state({ properties: [property] });
    const manager = {
      get properties() {
        return state.properties;
      },
      addPropertyOption: vi.fn(async () => null),
      updatePropertyOption: vi.fn(async () => true),
      deletePropertyOption: vi.fn(async () => true),
      reorderPropertyOptions: vi.fn(async () => true),
    } as unknown as ConfigEditorManager;
    const openSubmenu = vi.fn();
    const { container } = render(PropertyOptionsEditor, {
      property,
      manager,
      menuContext: { openSubmenu, closePanel: vi.fn() },
      autoFocus: false,
    });
    // The manager's definition wins over the one handed in.
    state.properties = [{ ...property, config: { options: [OPTION, { ...OPTION, id: 'o2', value: 'Later' }] } } as unknown as PropertyDef];
    await tick();
    expect([...container.querySelectorAll('[data-option-row]')].map((r) => r.getAttribute('data-option-value'))).toEqual(['Done', 'Later']);
    await fireEvent.click(container.querySelector('[data-option-row="o2"] [aria-label="Configure option"]')!);
    const [item, trigger, intent] = openSubmenu.mock.calls[0];
    expect(item).toMatchObject({
      type: 'submenu',
      id: 'configure-option-o2',
      label: 'Configure option',
      items: [{ type: 'custom', ariaLabel: 'Configure Later' }],
    });
    expect(trigger).toBeInstanceOf(HTMLElement);
    expect(intent).toBe('keyboard');
    await fireEvent.input(container.querySelector('input')!, { target: { value: 'Soon' } });
    await fireEvent.keyDown(container.querySelector('input')!, { key: 'Enter' });
    await vi.waitFor(() =>
      expect(manager.addPropertyOption).toHaveBeenCalledWith('p', 'Soon', expect.objectContaining({ kind: 'theme' }), undefined, null),
    );
  });
});

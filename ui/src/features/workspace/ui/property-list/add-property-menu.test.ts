import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import AddPropertyMenu from './AddPropertyMenu.svelte';
import { addPropertyMenuSections, type AddPropertyMenuOption } from '$features/workspace/details/add-property';

afterEach(() => cleanup());

const option = (type: string, group: AddPropertyMenuOption['group'], disabled = false): AddPropertyMenuOption => ({
  type,
  group,
  icon: 'mdi:plus',
  label: type,
  description: disabled ? `${type} - Add a Relation first.` : type,
  disabled,
  action: vi.fn(),
});

describe('Add Property menu body', () => {
  function setup() {
    const options = [option('rating', 'global'), option('text', 'basic'), option('url', 'basic'), option('rollup', 'advanced', true)];
    const onclose = vi.fn();
    const { container } = render(AddPropertyMenu, { props: { sections: addPropertyMenuSections(options), onclose } });
    const button = (type: string) => container.querySelector<HTMLButtonElement>(`[data-id="add-property-${type}"]`)!;
    return { options, onclose, container, button };
  }

  it('draws the headings and the options, a disabled one with its reason on separate tooltip lines', () => {
    const { container, button } = setup();
    expect([...container.querySelectorAll('.kor-add-property-menu__heading')].map((h) => h.textContent)).toEqual([
      'Global Properties',
      'Basic Properties',
      'Advanced Properties',
    ]);
    expect(button('rollup').disabled).toBe(true);
    expect(button('rollup').title).toBe('rollup\nAdd a Relation first.');
  });

  it('closes the menu, then (after the menu went) runs the chosen option; a disabled option does nothing', async () => {
    const { options, onclose, button } = setup();
    await fireEvent.click(button('text'));
    expect(onclose).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(options[1].action).toHaveBeenCalledTimes(1));
    await fireEvent.click(button('rollup'));
    expect(options[3].action).not.toHaveBeenCalled();
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('Home and End focus the first and last enabled option', async () => {
    const { container, button } = setup();
    button('text').focus();
    await fireEvent.keyDown(container.firstElementChild!, { key: 'End' });
    expect(document.activeElement).toBe(button('url'));
    await fireEvent.keyDown(container.firstElementChild!, { key: 'Home' });
    expect(document.activeElement).toBe(button('rating'));
  });
});

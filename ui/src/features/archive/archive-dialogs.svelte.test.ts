import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import PasswordDialog from './PasswordDialog.svelte';
import CompressDialog from './CompressDialog.svelte';

const button = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

describe('archive dialogs', () => {
  it('takes a password with its blanks, never a blank one, and keeps it while shown', async () => {
    const answers: Array<string | null> = [];
    const view = render(PasswordDialog, { archiveName: 'locked.zip', onClose: (r: string | null) => answers.push(r) });
    const input = view.getByTestId('archive-password-input') as HTMLInputElement;
    expect(view.container.textContent).toContain('Enter password to extract locked.zip');
    await fireEvent.input(input, { target: { value: '   ' } });
    expect(button(view.container, 'Extract').disabled).toBe(true);
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(answers).toEqual([]);
    await fireEvent.input(input, { target: { value: ' pw ' } });
    await fireEvent.click(view.getByTestId('archive-password-toggle'));
    expect(input.type).toBe('text');
    expect(input.value).toBe(' pw ');
    await fireEvent.keyDown(input, { key: 'Enter' });
    await fireEvent.click(button(view.container, 'Cancel'));
    expect(answers).toEqual([' pw ', null]);
  });

  it('checks the name and passwords, forgets the password for TAR.GZ, and answers the options', async () => {
    const answers: unknown[] = [];
    const view = render(CompressDialog, { paths: ['/w/Work/a', '/w/Work/b', '/w/Work/c'], onClose: (r: unknown) => answers.push(r) });
    const name = view.getByTestId('compress-name') as HTMLInputElement;
    expect(name.value).toBe('Work');
    expect(view.container.textContent).toContain('3 items selected');
    await fireEvent.input(name, { target: { value: '  ' } });
    expect(button(view.container, 'Compress').disabled).toBe(true);
    await fireEvent.input(name, { target: { value: ' Trip ' } });
    await fireEvent.click(view.getByTestId('compress-protect'));
    await fireEvent.input(view.getByTestId('compress-password'), { target: { value: 'pw' } });
    await fireEvent.input(view.getByTestId('compress-confirm'), { target: { value: 'px' } });
    expect(view.container.textContent).toContain('Passwords do not match');
    expect(button(view.container, 'Compress').disabled).toBe(true);
    await fireEvent.click(view.getByTestId('compress-format-7z'));
    expect(view.queryByTestId('compress-password')).not.toBeNull();
    await fireEvent.click(view.getByTestId('compress-format-tar.gz'));
    expect(view.queryByTestId('compress-protect')).toBeNull();
    await fireEvent.click(view.getByTestId('compress-format-zip'));
    expect((view.getByTestId('compress-protect') as HTMLInputElement).checked).toBe(false);
    await fireEvent.click(view.getByTestId('compress-protect'));
    expect((view.getByTestId('compress-password') as HTMLInputElement).value).toBe('');
    await fireEvent.input(view.getByTestId('compress-password'), { target: { value: 'pw' } });
    await fireEvent.input(view.getByTestId('compress-confirm'), { target: { value: 'pw' } });
    await fireEvent.keyDown(window, { key: 'Enter', shiftKey: true });
    expect(answers).toEqual([]);
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(answers).toEqual([{ outputName: 'Trip', format: 'zip', password: 'pw' }]);
  });
});

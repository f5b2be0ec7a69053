// @vitest-environment jsdom
// The preview goes through DOMPurify, which needs a complete DOM.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import AuthorApp from './AuthorApp.svelte';
import { AuthorWorkspace } from './author-workspace.svelte';
import type { AuthorFileOps } from './author-save-service';

afterEach(() => cleanup());

const TABLE = JSON.stringify({
  spots: [
    {
      id: 'pathbar.toolbar',
      hostFile: 'src/Bar.svelte',
      content: { label: 'Path bar', shortDescription: 's', extendedDescription: 'Use **bold** <img src=x onerror="alert(1)">' },
    },
  ],
});

function app(main = true) {
  const ops: AuthorFileOps = {
    resolve: async (root, rel) => `${root}/${rel}`,
    read: async (p) => {
      if (p.endsWith('help-spots.json')) return TABLE;
      throw new Error('missing');
    },
    write: async () => {},
    stat: async () => ({ size: 1, modified: 1 }),
    trash: async () => {},
  };
  const sent: string[] = [];
  const ws = new AuthorWorkspace({
    fileOps: ops,
    hasMainWindow: async () => main,
    emit: (e) => void sent.push(e),
    listen: async () => () => {},
    tutorials: () => [],
    uuid: () => 'u1',
  });
  render(AuthorApp, { projectRoot: '/r/ui', workspace: ws });
  return { ws, sent };
}

describe('author application', () => {
  it('shows the selected spot with a sanitised preview, and the pick actions', async () => {
    const { ws } = app();
    await waitFor(() => expect(screen.getByDisplayValue('pathbar.toolbar')).toBeTruthy());
    const preview = await waitFor(() => {
      const el = document.querySelector('[data-author-preview]');
      if (!el?.querySelector('strong')) throw new Error('not rendered');
      return el;
    });
    expect([...preview.querySelectorAll('*')].some((e) => e.hasAttribute('onerror'))).toBe(false);
    await fireEvent.click(screen.getByText('Hide preview'));
    expect(document.querySelector('[data-author-preview]')).toBeNull();

    await fireEvent.click(screen.getByText('+ Add spot'));
    await waitFor(() => expect(screen.getByText('Cancel selection')).toBeTruthy());
    expect((screen.getByText('+ Add spot').closest('button') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(screen.getByText('Cancel selection'));
    await waitFor(() => expect(ws.selectionSessionId).toBeNull());

    await fireEvent.click(screen.getByText('Tutorials'));
    expect(screen.getByText('No tutorials yet.')).toBeTruthy();
    await fireEvent.click(screen.getByText('New tutorial'));
    expect(screen.getByText('Created tutorial draft "new-tutorial". Edit steps, then Save tutorial.')).toBeTruthy();
    expect(screen.getByText('Step 1 · modal')).toBeTruthy();
  });

  it('shows the error banner when no main window is open', async () => {
    app(false);
    await waitFor(() => expect(screen.getByDisplayValue('pathbar.toolbar')).toBeTruthy());
    await fireEvent.click(screen.getByText('+ Add spot'));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('No main Korvel window is open. Open the main window before picking an element.'),
    );
  });
});

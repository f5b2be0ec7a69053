import { render, waitFor } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { MarkdownEditor } from '../../state/controller';
import BlockView from './BlockView.svelte';

const calls: string[] = [];
const initialize = vi.fn();
vi.mock('mermaid', () => ({
  default: {
    initialize: (o: unknown) => initialize(o),
    render: async (id: string, code: string) => {
      calls.push(id);
      if (code.includes('bad')) throw new Error('Parse error on line 1');
      return { svg: `<svg id="${id}"><text>ok</text></svg>` };
    },
  },
}));

describe('diagram previews', () => {
  it('renders "mermaid" blocks (any letter case) with a fresh id each time, and shows failures as their message', async () => {
    const ed = new MarkdownEditor('```Mermaid\ngraph TD; A-->B\n```\n\n```mermaid\nbad\n```\n\n```mermaid\n```\n');
    const host = document.createElement('div');
    for (const b of ed.document.blocks) render(BlockView, { target: host, props: { block: b } });
    await waitFor(() => expect(host.querySelectorAll('[role="img"][aria-label="Diagram"] svg').length).toBe(1));
    await waitFor(() => expect(host.textContent).toContain('Parse error on line 1'));
    expect(host.textContent).toContain('Failed to render diagram');
    expect(initialize).toHaveBeenCalledWith(expect.objectContaining({ securityLevel: 'strict', theme: 'neutral', startOnLoad: false }));
    expect(new Set(calls).size).toBe(calls.length);
    expect(calls.every((id) => /^vendrix-mermaid-\d+$/.test(id))).toBe(true);
  });
});

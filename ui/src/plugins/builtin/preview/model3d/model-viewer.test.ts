import { describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';

const loads: string[] = [];
vi.mock('./model-scene', () => ({
  nextViewMode: (m: string) => m,
  ModelSceneController: class {
    async load(url: string) {
      loads.push(url);
    }
    setGrid() {}
    setAutoRotate() {}
    setViewMode() {}
    destroy() {}
  },
}));

const { default: ModelViewer } = await import('./ModelViewer.svelte');

const entry = (path: string) => ({ path, name: path.split('/').pop()!, is_dir: false, is_file: true, size: 10, modified: 1 });

describe('the model viewer', () => {
  it('loads a model once per file, not again for a refreshed entry of the same file', async () => {
    loads.length = 0;
    const view = render(ModelViewer, { props: { file: entry('/m/cube.obj') as never } });
    await tick();
    expect(loads).toHaveLength(1);
    await view.rerender({ file: entry('/m/cube.obj') as never });
    await tick();
    expect(loads).toHaveLength(1);
    await view.rerender({ file: entry('/m/quad.ply') as never });
    await tick();
    expect(loads).toHaveLength(2);
    expect(loads[1]).toContain('quad.ply');
  });
});

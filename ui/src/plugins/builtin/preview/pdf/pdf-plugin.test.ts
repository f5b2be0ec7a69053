// When the PDF plugin starts the library, its spare worker and the grid pictures' workers: once a
// shown folder holds PDF files (its listing's metadata profile counted some), once, and never for
// other folders.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
// Imported with the file, not in the test: the plugin's module graph is large, and its first
// transform on a loaded machine can take longer than a test may.
import { pdfPlugin, PDF_METADATA_PROVIDER_ID, PDF_PRELOAD_DELAY_MS, PDF_WORKERS_WARM_WAIT_MS } from './index';
import { thumbnailWorkerCount } from './pdf-thumbnail-drawer';

vi.mock('pdfjs-dist', () => ({ GlobalWorkerOptions: {} }));
const panes = vi.hoisted(() => new Map<string, unknown>());
vi.mock('$app_core/core/core.svelte', () => ({ peekCore: () => ({ findExplorerPaneById: (id: string) => panes.get(id) ?? null }) }));

const made: string[] = [];
const thumbnailWorkers: string[] = [];
class FakeWorker extends EventTarget {
  constructor(url: string, options?: { name?: string }) {
    super();
    // The grid pictures' workers are counted apart from the documents' spare.
    (options?.name === 'pdf-thumbnails' ? thumbnailWorkers : made).push(url);
  }
  terminate() {}
}

beforeEach(() => vi.stubGlobal('Worker', FakeWorker));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it('starts the library and its workers only once a shown folder holds PDF files', async () => {
  vi.useFakeTimers();
  const profile = (providers: { providerId: string; matchedFiles: number }[]) => ({
    columns: { metadataProfile: { path: '/x', fileCount: 3, sampledCount: 3, providers } },
  });
  panes.set('texts', profile([{ providerId: 'korvel.text.metadata', matchedFiles: 3 }]));
  panes.set(
    'pdfs',
    profile([
      { providerId: 'korvel.text.metadata', matchedFiles: 2 },
      { providerId: PDF_METADATA_PROVIDER_ID, matchedFiles: 1 },
    ]),
  );
  const handlers = new Map<string, (p: unknown) => void>();
  await pdfPlugin.onActivate!({ pluginId: 'korvel.pdf', events: { on: (id: string, h: (p: unknown) => void) => handlers.set(id, h) } });

  await vi.advanceTimersByTimeAsync(PDF_PRELOAD_DELAY_MS * 4);
  const shown = handlers.get('core.navigation.changed')!;
  for (const paneId of ['texts', 'gone', undefined]) shown({ path: '/x', paneId });
  await vi.advanceTimersByTimeAsync(PDF_PRELOAD_DELAY_MS * 4);
  expect(made).toEqual([]);
  expect(thumbnailWorkers).toEqual([]);

  shown({ path: '/x', paneId: 'pdfs' });
  // The grid pictures' whole set first, soon after the folder is shown; the library's spare later.
  await vi.advanceTimersByTimeAsync(PDF_WORKERS_WARM_WAIT_MS + 10);
  const set = thumbnailWorkerCount(navigator.hardwareConcurrency);
  expect(thumbnailWorkers).toHaveLength(set);
  await vi.advanceTimersByTimeAsync(PDF_PRELOAD_DELAY_MS - PDF_WORKERS_WARM_WAIT_MS - 20);
  expect(made).toEqual([]);
  await vi.advanceTimersByTimeAsync(20);
  expect(made.filter((u) => /pdf\.worker/.test(u))).toHaveLength(1);
  // Another folder with PDFs starts no second pair.
  shown({ path: '/y', paneId: 'pdfs' });
  await vi.advanceTimersByTimeAsync(PDF_PRELOAD_DELAY_MS + 10);
  expect(made.filter((u) => /pdf\.worker/.test(u))).toHaveLength(1);
  expect(thumbnailWorkers).toHaveLength(set);
});

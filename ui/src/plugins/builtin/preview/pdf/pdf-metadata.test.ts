// Where the PDF metadata columns get their facts: the viewer's open document, else the grid
// pictures' workers, else (where those cannot run) a document opened in the page.
import { beforeEach, expect, it, vi } from 'vitest';
import { pdfMetadataProvider } from './index';

const state = vi.hoisted(() => ({
  open: undefined as Record<string, unknown> | undefined,
  worker: undefined as Record<string, unknown> | null | undefined,
  lease: { ok: true, info: { pageCount: 9 }, release: () => void state.released++ } as Record<string, unknown>,
  asked: [] as string[],
  released: 0,
}));
vi.mock('pdfjs-dist', () => ({ GlobalWorkerOptions: {} }));
vi.mock('$app_core/core/core.svelte', () => ({ peekCore: () => null }));
vi.mock('./pdf-document', () => ({
  pdfDocuments: () => ({
    peekInfo: () => state.open,
    acquire: async () => (state.asked.push('page'), state.lease),
  }),
}));
vi.mock('./pdf-thumbnail-drawer', () => ({
  readPdfFileFacts: async () => (state.asked.push('worker'), state.worker),
}));

const file = { name: 'a.pdf', path: '/d/a.pdf', size: 5, modified: 7 };
beforeEach(() =>
  Object.assign(state, {
    open: undefined,
    worker: undefined,
    asked: [],
    released: 0,
    lease: { ok: true, info: { pageCount: 9 }, release: () => void state.released++ },
  }),
);

it.each([
  ['the viewer holds it open', { open: { pageCount: 2, title: 'T' } }, { pageCount: 2, title: 'T' }, []],
  [
    'a worker reads it',
    { worker: { pageCount: 3, author: 'A', pdfVersion: '1.7' } },
    { pageCount: 3, author: 'A', pdfVersion: '1.7' },
    ['worker'],
  ],
  ['a worker cannot parse it', { worker: null }, {}, ['worker']],
  ['workers cannot run here', { worker: undefined }, { pageCount: 9 }, ['worker', 'page']],
  [
    'workers cannot run and the page cannot open it',
    { worker: undefined, lease: { ok: false, kind: 'corrupt', message: 'x' } },
    {},
    ['worker', 'page'],
  ],
])('reads the facts when %s', async (_case, given, facts, asked) => {
  Object.assign(state, given);
  expect(await pdfMetadataProvider.extract(file as never, {}, undefined)).toEqual(facts);
  expect(state.asked).toEqual(asked);
  expect(state.released).toBe((asked as string[]).includes('page') && state.lease.ok ? 1 : 0);
});

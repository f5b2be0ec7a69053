// Spreadsheet parsing and writing, off the interface thread: the reader runs on foreign files, so a
// slow or hostile workbook never freezes the window (the caller ends a job that takes too long), and
// whatever the reader does to its own globals stays inside the worker.
import { errorText } from '$framework/errors';
import { parseWorkbook, writeWorkbook } from './spreadsheet-codec';
import type { WorkerRequest, WorkerResponse } from './spreadsheet-format';

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const req = event.data;
  let res: WorkerResponse;
  try {
    if (req.op === 'parse') res = { id: req.id, ok: true, result: parseWorkbook(req.bytes, req.kind, req.delimiter, req.limit) };
    else res = { id: req.id, ok: true, result: writeWorkbook(req) };
  } catch (err) {
    res = { id: req.id, ok: false, error: errorText(err) };
  }
  (self as unknown as Worker).postMessage(res);
};

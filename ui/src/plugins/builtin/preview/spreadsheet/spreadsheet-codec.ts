// Reading and writing spreadsheets with the xlsx package. Runs inside the parsing worker only.
import * as XLSX from 'xlsx';
import type { WorkerRequest } from './spreadsheet-format';

function sheetRows(ws: XLSX.WorkSheet | undefined): unknown[][] {
  if (!ws) return [];
  return XLSX.utils.sheet_to_json<unknown[]>(ws, { header: 1, raw: true, defval: null, blankrows: true });
}

export function parseWorkbook(bytes: Uint8Array, kind: 'text' | 'binary', delimiter: string | undefined, limit: number | undefined) {
  const opts: XLSX.ParsingOptions = { cellDates: false, dense: false, ...(limit ? { sheetRows: limit } : {}) };
  const wb =
    kind === 'text'
      ? XLSX.read(new TextDecoder().decode(bytes), { ...opts, type: 'string', raw: true, ...(delimiter ? { FS: delimiter } : {}) })
      : XLSX.read(bytes, { ...opts, type: 'array' });
  return { sheetNames: [...wb.SheetNames], sheets: wb.SheetNames.map((n) => sheetRows(wb.Sheets[n])) };
}

export function writeWorkbook(req: Omit<Extract<WorkerRequest, { op: 'write' }>, 'id'>): Uint8Array {
  const wb = req.original ? XLSX.read(req.original, { type: 'array' }) : XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(req.sheets)) {
    const ws = XLSX.utils.aoa_to_sheet(rows);
    if (wb.Sheets[name]) wb.Sheets[name] = ws;
    else XLSX.utils.book_append_sheet(wb, ws, name);
  }
  if (req.format === 'csv' || req.format === 'tsv') {
    const first = wb.SheetNames[0];
    const text = first ? XLSX.utils.sheet_to_csv(wb.Sheets[first], { FS: req.format === 'tsv' ? '\t' : ',', blankrows: true }) : '';
    return new TextEncoder().encode(text === '' || text.endsWith('\n') ? text : `${text}\n`);
  }
  const bookType = req.format === 'xls' ? 'biff8' : req.format === 'ods' ? 'ods' : 'xlsx';
  const out = XLSX.write(wb, { type: 'array', bookType }) as ArrayBuffer;
  return new Uint8Array(out);
}

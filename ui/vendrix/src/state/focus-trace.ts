// A diagnostic trace of focus and reparse events, off unless the global flag is set or local storage
// holds "vendrix:focus-trace" = "1". At most 400 entries are kept; each is also printed to the console.
export interface FocusTraceEntry {
  seq: number;
  ms: number;
  event: string;
  details: unknown;
  active: string | null;
}

const LIMIT = 400;
const log: FocusTraceEntry[] = [];
let seq = 0;

type TraceGlobal = typeof globalThis & {
  __vendrixFocusTrace?: boolean;
  enableVendrixFocusTrace?: () => void;
  disableVendrixFocusTrace?: () => void;
  dumpVendrixFocusTrace?: () => FocusTraceEntry[];
  clearVendrixFocusTrace?: () => void;
};
const g = globalThis as TraceGlobal;

function enabled(): boolean {
  if (g.__vendrixFocusTrace) return true;
  try {
    return g.localStorage?.getItem('vendrix:focus-trace') === '1';
  } catch {
    return false;
  }
}

function describe(el: Element | null): string | null {
  if (!el) return null;
  const id = el.getAttribute('data-block-id');
  return `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${id ? `[${id}]` : ''}`;
}

export function traceFocus(event: string, details: unknown = null): void {
  if (!enabled()) return;
  const entry: FocusTraceEntry = {
    seq: ++seq,
    ms: Math.round(typeof performance !== 'undefined' ? performance.now() : Date.now()),
    event,
    details,
    active: typeof document !== 'undefined' ? describe(document.activeElement) : null,
  };
  log.push(entry);
  if (log.length > LIMIT) log.shift();
  console.debug('[vendrix:focus]', entry.seq, entry.event, entry.details, entry.active);
}

g.enableVendrixFocusTrace = () => {
  g.__vendrixFocusTrace = true;
};
g.disableVendrixFocusTrace = () => {
  g.__vendrixFocusTrace = false;
};
g.dumpVendrixFocusTrace = () => log.slice();
g.clearVendrixFocusTrace = () => {
  log.length = 0;
};

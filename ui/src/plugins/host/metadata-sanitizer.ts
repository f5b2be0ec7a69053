// The allow-list sanitiser of HTML metadata fields, loaded apart from the window's first code. Every
// metadata value reaches the page through the metadata registry's extraction, which waits for this
// load, so a field that can show markup always finds the sanitiser in. Until it is in (or where it
// cannot run) callers show only a field's text.
import type { DOMPurify } from 'dompurify';

let purify: DOMPurify | null = null;
let pending: Promise<void> | null = null;

/** Loads the sanitiser once; a failed load may be tried again. */
export function loadMetadataSanitizer(): Promise<void> {
  if (purify) return Promise.resolve();
  pending ??= import('dompurify').then(
    (m) => {
      purify = m.default;
    },
    (err) => {
      pending = null;
      throw err;
    },
  );
  return pending;
}

/** The loaded sanitiser when it can run in this page; null otherwise. */
export function metadataSanitizer(): DOMPurify | null {
  return purify?.isSupported ? purify : null;
}

// The text of a failure, whatever was thrown or rejected: the command channel rejects with the native
// half's message as a plain text, scripts throw `Error`s, and some libraries reject with an object
// carrying a `message`.

/**
 * The failure's own text, unchanged; `fallback` ("Unknown error" unless a caller names its own) when it
 * has none (empty, or not a text).
 */
export function errorText(err: unknown, fallback = 'Unknown error'): string {
  if (typeof err === 'string') return err || fallback;
  if (err && typeof err === 'object') {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string') return message || fallback;
  }
  return fallback;
}

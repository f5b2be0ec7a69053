// WebKitGTK's media player does not read the app's local-file scheme (the element fails with "source
// not supported" before any decoder runs). Players play from the loopback media endpoint (`mediaUrl`);
// only where it is missing (it could not start) does a player whose local-file address fails read the
// file (through the same scoped scheme) into a blob and play that. Files above the cap are refused
// from the answer's length, before anything is read.
import { localFileUrl } from '$framework';

export const MAX_MEDIA_BLOB_BYTES = 1024 * 1024 * 1024;
const MB = 1024 * 1024;

export function mediaTooLargeMessage(max = MAX_MEDIA_BLOB_BYTES): string {
  return `This file is too large to play here (over ${Math.round(max / MB)} MB)`;
}

/** Whether an element that failed on `src` with `code` should retry through a blob. */
export function shouldRetryAsBlob(src: string, code: number | null | undefined): boolean {
  return code === 4 && src.startsWith('korvel-file:');
}

/**
 * Whether the address answers with its file (a HEAD request, bounded in time): a player that failed
 * on an address that does not answer could not read the file, whatever its format.
 */
export async function mediaAnswers(src: string, timeoutMs = 5000): Promise<boolean> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    const r = await fetch(src, { method: 'HEAD', signal: ctl.signal });
    return r.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export interface MediaBlob {
  url: string;
  revoke(): void;
}

export async function loadMediaBlob(path: string, max = MAX_MEDIA_BLOB_BYTES): Promise<MediaBlob> {
  const r = await fetch(localFileUrl(path));
  if (!r.ok) throw new Error(`The file could not be read (${r.status})`);
  const declared = Number(r.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > max) throw new Error(mediaTooLargeMessage(max));
  const reader = r.body?.getReader();
  let blob: Blob;
  if (reader) {
    const parts: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > max) {
        void reader.cancel();
        throw new Error(mediaTooLargeMessage(max));
      }
      parts.push(value);
    }
    blob = new Blob(parts as BlobPart[], { type: r.headers.get('content-type') ?? '' });
  } else {
    blob = await r.blob();
    if (blob.size > max) throw new Error(mediaTooLargeMessage(max));
  }
  const url = URL.createObjectURL(blob);
  return { url, revoke: () => URL.revokeObjectURL(url) };
}

// File bytes across the command channel. Bytes never travel as JSON: reads come back as raw responses,
// writes go as raw request bodies with their companion arguments in X-Korvel-* headers.
import { invoke, invokeRaw } from '$framework';

export const BINARY_IPC_PATH_HEADER = 'X-Korvel-Path';
export const BINARY_IPC_SIZE_HEADER = 'X-Korvel-Size';
export const BINARY_IPC_QUALITY_HEADER = 'X-Korvel-Quality';
export const BINARY_IPC_EXPECTED_REVISION_HEADER = 'X-Korvel-Expected-Revision';
export const BINARY_IPC_OVERWRITE_HEADER = 'X-Korvel-Overwrite';

/** A plugin binary read starts with the 64 hexadecimal characters of the content revision. */
export const PLUGIN_BINARY_REVISION_BYTES = 64;

export interface PluginBinaryFileSnapshot {
  content: Uint8Array;
  revision: string;
}

export type PluginBinaryWriteResult = { status: 'saved'; revision: string } | { status: 'conflict'; revision: string | null };

export interface PluginBinaryWriteOptions {
  expectedRevision: string | null;
  overwrite?: boolean;
}

export interface PdfThumbnailWrite {
  path: string;
  size: number;
  quality: number;
  bytes: Uint8Array;
}

/**
 * Percent-encodes the UTF-8 bytes of a path; only ASCII letters, digits and - _ . ! ~ * ' ( ) stay as
 * they are (a slash travels as %2F, a blank as %20, ü as %C3%BC).
 */
export function encodeBinaryIpcPath(path: string): string {
  return encodeURIComponent(path);
}

export function decodeBinaryIpcPath(encoded: string): string {
  return decodeURIComponent(encoded);
}

/** The bytes of a raw response, whatever form the channel handed it in. */
export function normalizeBinaryReadPayload(payload: unknown): Uint8Array {
  if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
  if (payload instanceof Uint8Array) return payload;
  if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
  if (Array.isArray(payload)) throw new Error('read_binary_file_cmd returned JSON number[] — raw Response path broken');
  throw new Error(`read_binary_file_cmd returned unexpected type: ${Object.prototype.toString.call(payload)}`);
}

export async function readBinaryFile(path: string): Promise<Uint8Array> {
  return normalizeBinaryReadPayload(await invoke('read_binary_file_cmd', { path }));
}

export async function readPluginBinaryFile(path: string): Promise<PluginBinaryFileSnapshot> {
  const bytes = normalizeBinaryReadPayload(await invoke('read_plugin_binary_file_cmd', { path }));
  if (bytes.length < PLUGIN_BINARY_REVISION_BYTES) throw new Error('Plugin binary response is missing its revision');
  return {
    revision: new TextDecoder().decode(bytes.subarray(0, PLUGIN_BINARY_REVISION_BYTES)),
    content: bytes.slice(PLUGIN_BINARY_REVISION_BYTES),
  };
}

export async function writeBinaryFile(path: string, bytes: Uint8Array): Promise<void> {
  await invokeRaw('write_binary_file_cmd', bytes, { [BINARY_IPC_PATH_HEADER]: encodeBinaryIpcPath(path) });
}

export function writePluginBinaryFile(
  path: string,
  bytes: Uint8Array,
  options: PluginBinaryWriteOptions,
): Promise<PluginBinaryWriteResult> {
  return invokeRaw<PluginBinaryWriteResult>('write_plugin_binary_file_cmd', bytes, {
    [BINARY_IPC_PATH_HEADER]: encodeBinaryIpcPath(path),
    [BINARY_IPC_EXPECTED_REVISION_HEADER]: options.expectedRevision ?? '',
    [BINARY_IPC_OVERWRITE_HEADER]: options.overwrite === true ? 'true' : 'false',
  });
}

export function savePdfThumbnail(write: PdfThumbnailWrite): Promise<string> {
  return invokeRaw<string>('save_pdf_thumbnail_cmd', write.bytes, {
    [BINARY_IPC_PATH_HEADER]: encodeBinaryIpcPath(write.path),
    [BINARY_IPC_SIZE_HEADER]: String(write.size),
    [BINARY_IPC_QUALITY_HEADER]: String(write.quality),
  });
}

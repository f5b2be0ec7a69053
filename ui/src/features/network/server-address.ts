// Reading a server address as the user types it (an smb or cifs URL, a UNC path, host and path, or a
// bare host) and writing a bookmark's address back.
export interface ParsedServerAddress {
  host: string;
  share: string;
  port?: number;
}

export const EXAMPLE_SERVER = 'nas.local';
export const INCLUDE_SHARE_MESSAGE = `Include the share in the server address (e.g. smb://${EXAMPLE_SERVER}/media)`;

const stripSlashes = (s: string) => s.replace(/^\/+|\/+$/g, '');

function validPort(text: string): number | undefined {
  if (!/^\d+$/.test(text)) return undefined;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : undefined;
}

function splitRest(rest: string): { hostText: string; share: string } | null {
  const slash = rest.indexOf('/');
  const hostText = (slash < 0 ? rest : rest.slice(0, slash)).trim();
  if (!hostText) return null;
  return { hostText, share: slash < 0 ? '' : stripSlashes(rest.slice(slash + 1).trim()) };
}

function readHostAndShare(input: string): { hostText: string; share: string } {
  const lower = input.toLowerCase();
  for (const prefix of ['smb://', 'cifs://']) {
    if (lower.startsWith(prefix)) {
      const r = splitRest(input.slice(prefix.length));
      if (r) return r;
    }
  }
  if (input.startsWith('\\\\')) {
    const r = splitRest(input.slice(2).replace(/\\/g, '/'));
    if (r) return r;
  }
  const slashed = input.replace(/\\/g, '/');
  const slash = slashed.indexOf('/');
  if (slash > 0) {
    const hostText = slashed.slice(0, slash).trim();
    const share = stripSlashes(slashed.slice(slash + 1).trim());
    if (hostText && share) return { hostText, share };
  }
  return { hostText: input, share: '' };
}

export function parseServerAddress(server: string): ParsedServerAddress {
  const { hostText, share } = readHostAndShare(server.trim());
  let host = hostText;
  let port: number | undefined;
  if (hostText.startsWith('[')) {
    const close = hostText.indexOf(']');
    if (close >= 0) {
      host = hostText.slice(1, close);
      port = validPort(hostText.slice(close + 1).replace(/^:/, ''));
    }
  } else {
    const colon = hostText.lastIndexOf(':');
    const p = colon > 0 ? validPort(hostText.slice(colon + 1)) : undefined;
    if (p !== undefined) {
      host = hostText.slice(0, colon);
      port = p;
    }
  }
  const out: ParsedServerAddress = { host, share: stripSlashes(share.trim()) };
  if (port !== undefined) out.port = port;
  return out;
}

export function formatServerAddress(host: string, share: string, port?: number | null): string {
  const h = host.trim();
  // An IPv6 address travels in brackets, so the native reader takes the same host and port.
  const hostText = h.includes(':') ? `[${h}]` : h;
  const portText = port !== undefined && port !== null && port !== 445 ? `:${port}` : '';
  return `smb://${hostText}${portText}/${stripSlashes(share.trim())}`;
}

/** The host as the mount request carries it: an IPv6 address in brackets (the native reader splits a bare one at its last colon). */
export function requestHost(host: string): string {
  return host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
}

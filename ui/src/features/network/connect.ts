// Connecting, reconnecting and disconnecting network shares, with what the user sees when it fails.
// A share is connected when a drive of the drive list carries its canonical smb URL.
import { errorText } from '$framework/errors';
import type { MenuItem } from 'ostrelan-ui';
import type { DriveInfo } from '$features/navigator/locations.svelte';
import type { NetworkBookmark, NetworkBookmarksManager } from './network-bookmarks.svelte';
import { INCLUDE_SHARE_MESSAGE, formatServerAddress, parseServerAddress, requestHost } from './server-address';

export interface NetworkMountResult {
  mount_path: string;
  network_target: string;
}

export interface ConnectNetworkShareInput {
  server: string;
  username?: string;
  password?: string;
}

export interface MountNetworkShareRequest {
  host: string;
  share: string;
  username?: string;
  password?: string;
  port?: number;
}

/** What the flows need of the window. */
export interface NetworkHost {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  bookmarks: Pick<NetworkBookmarksManager, 'upsertFromConnect'>;
  refreshDrives(): Promise<unknown>;
  openLocation(path: string): Promise<unknown>;
  errorToast(title: string, message: string, details?: string): void;
}

export const CONNECT_ICON = 'mdi:server-network';

export function mountNetworkShare(host: Pick<NetworkHost, 'invoke'>, req: MountNetworkShareRequest): Promise<NetworkMountResult> {
  return host.invoke<NetworkMountResult>('mount_network_share_cmd', { req });
}

export function disconnectNetworkShare(host: Pick<NetworkHost, 'invoke'>, mountPath: string): Promise<void> {
  return host.invoke<void>('disconnect_network_share_cmd', { mountPath });
}

export function showMountErrorToast(host: Pick<NetworkHost, 'errorToast'>, message: string, details?: string): void {
  host.errorToast('Could not connect to server', message, details);
}

export async function connectNetworkShare(host: NetworkHost, input: ConnectNetworkShareInput): Promise<NetworkMountResult | undefined> {
  const parsed = parseServerAddress(input.server);
  // An account written in the address (alice@nas) is the mount's account; the share and its bookmark
  // are named without it, as the mounted volume is.
  let h = parsed.host.trim();
  let account = '';
  const at = h.startsWith('[') ? -1 : h.lastIndexOf('@');
  if (at >= 0) {
    account = h.slice(0, at);
    h = h.slice(at + 1).trim();
  }
  const share = parsed.share.trim().replace(/^\/+|\/+$/g, '');
  if (!h || !share) {
    showMountErrorToast(host, INCLUDE_SHARE_MESSAGE);
    return undefined;
  }
  try {
    const req: MountNetworkShareRequest = { host: requestHost(h), share };
    const user = input.username?.trim() || account;
    if (user) req.username = user;
    if (input.password !== undefined) req.password = input.password;
    if (parsed.port !== undefined) req.port = parsed.port;
    const result = await mountNetworkShare(host, req);
    await host.bookmarks.upsertFromConnect(h, share, parsed.port);
    await host.refreshDrives();
    await host.openLocation(result.mount_path);
    return result;
  } catch (e) {
    const text = errorText(e);
    showMountErrorToast(host, text, text);
    return undefined;
  }
}

export async function reconnectNetworkBookmark(host: NetworkHost, bookmark: NetworkBookmark): Promise<boolean> {
  return (await connectNetworkShare(host, { server: formatServerAddress(bookmark.host, bookmark.share, bookmark.port) })) !== undefined;
}

export async function disconnectNetworkBookmark(host: NetworkHost, mountPath: string): Promise<boolean> {
  try {
    await disconnectNetworkShare(host, mountPath);
    await host.refreshDrives();
    return true;
  } catch (e) {
    host.errorToast(`Could not disconnect: ${errorText(e)}`, '');
    return false;
  }
}

/** The mount path of a bookmark: the first drive carrying its canonical URL. */
export function bookmarkMountPath(drives: readonly DriveInfo[], bookmark: NetworkBookmark): string | undefined {
  return drives.find((d) => d.network_target === bookmark.canonicalUrl)?.path;
}

/** The drive rows: a network drive whose share has a bookmark is shown by the bookmark's row. */
export function drivesWithoutBookmarked(drives: readonly DriveInfo[], canonicalUrls: ReadonlySet<string>): DriveInfo[] {
  return drives.filter((d) => !(d.drive_type === 'network' && d.network_target && canonicalUrls.has(d.network_target.trim())));
}

export function bookmarkTip(bookmark: NetworkBookmark, mountPath: string | undefined): string {
  return `Right click for options\n${mountPath ? `${mountPath} (connected)` : `${bookmark.host}/${bookmark.share}`}`;
}

export interface BookmarkMenuOptions {
  connected: boolean;
  mountPath?: string;
  open(): void;
  connect(): void;
  disconnect(): void;
  rename(): void;
  remove(): void;
}

export function buildNetworkBookmarkContextMenu(_bookmark: NetworkBookmark, o: BookmarkMenuOptions): MenuItem[] {
  const items: MenuItem[] = [];
  if (o.connected && o.mountPath) {
    items.push({ id: 'open', label: 'Open', icon: 'mdi:open-in-new', action: () => o.open() });
    items.push({ id: 'disconnect', label: 'Disconnect', icon: 'mdi:lan-disconnect', action: () => o.disconnect() });
  } else {
    items.push({ id: 'connect', label: 'Connect', icon: 'mdi:link-variant', action: () => o.connect() });
  }
  items.push({ type: 'separator' } as MenuItem);
  items.push({ id: 'rename', label: 'Rename', icon: 'mdi:rename-outline', action: () => o.rename() });
  items.push({ id: 'delete', label: 'Delete', icon: 'mdi:delete-outline', danger: true, action: () => o.remove() } as MenuItem);
  return items;
}

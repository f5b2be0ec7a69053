// The one object through which a plugin reaches the application: host-trusted for built-in plugins,
// permission-gated and revocable for community plugins, and the preview and metadata interfaces built
// on top of it.
import { invoke } from '$framework';
import { getModalManager, getToastManager } from 'ostrelan-ui';
import { getEventManager } from '$app_core/events/event-manager';
import { createDatabaseAPI, type PluginDatabaseAPI } from './database/plugin-database';
import type { PluginDatabaseSchema } from './database/schema';
import { isJsonSafe } from './json-safe';
import { getModuleRegistry } from './module-registry.svelte';
import {
  allowedApprovedCommands,
  APPROVED_COMMANDS,
  commandPermissionSatisfied,
  permissionDeniedMessage,
  validateApprovedCommandArgs,
} from './permissions';
import { getPluginSettingsService } from './settings.svelte';
import { PluginStorage } from './storage';
import type { PluginAPI, PluginFileEntry } from './types';
import { explorerSection, filesSection, gitSection } from './sections';
import { workspaceFoldersSection } from './workspace-folders';

export const BUILTIN_ALLOWED_COMMANDS: readonly string[] = Object.freeze([
  'read_directory',
  'read_plugin_text_file_cmd',
  'watch_directory_cmd',
  'unwatch_directory_cmd',
  'get_file_metadata_cmd',
  'get_embedded_audio_cover_cmd',
  'get_image_thumbnail_cmd',
  'get_folder_thumbnail_cmd',
  'get_git_info_cmd',
  'get_repo_languages_cmd',
  'get_drives_cmd',
  'get_system_paths_cmd',
  'ffmpeg_available_cmd',
  'is_macos_cmd',
  'get_full_disk_access_status_cmd',
]);
export const METADATA_ALLOWED_COMMANDS: readonly string[] = Object.freeze([
  ...BUILTIN_ALLOWED_COMMANDS,
  'read_binary_file_cmd',
  'read_text_file_cmd',
]);

/** What the host-trusted interface needs from the window (the Core supplies it; tests replace it). */
export interface PluginHostServices {
  appSetting(name: 'thumbnailsEnabled' | 'thumbnailSize' | 'thumbnailQuality' | 'showHiddenFiles' | 'showParentDirectory'): unknown;
  openCenterModule(
    providerId: string,
    state: unknown,
    sourcePaneId?: string,
  ): Promise<{ status: string; moduleInstanceId: string | undefined }>;
  openFullscreen(file: PluginFileEntry): Promise<void>;
  navigateTo(path: string): Promise<void>;
  getMetadata(file: PluginFileEntry): Promise<unknown>;
  activePane(): unknown;
  pane(id: string): unknown;
}

let services: PluginHostServices = {
  appSetting: () => undefined,
  openCenterModule: async (id) => {
    throw new Error(`Unknown module provider: ${id}`);
  },
  openFullscreen: async () => {},
  navigateTo: async () => {},
  getMetadata: async () => ({ raw: {}, extracted: {} }),
  activePane: () => null,
  pane: () => null,
};
export function setPluginHostServices(next: Partial<PluginHostServices>): void {
  services = { ...services, ...next };
}

export interface ModalChoice {
  id: string;
  label: string;
  description?: string;
  variant?: 'primary' | 'secondary' | 'danger';
}

function modalSection() {
  return Object.freeze({
    confirm: (o: { title: string; message?: string; confirmLabel?: string; cancelLabel?: string; danger?: boolean }) =>
      getModalManager().confirm(o),
    async prompt(o: {
      title: string;
      message?: string;
      defaultValue?: string;
      placeholder?: string;
      confirmLabel?: string;
      cancelLabel?: string;
      validate?: (value: string) => Promise<string | null | undefined | void> | string | null | undefined | void;
    }): Promise<string | null> {
      const { PromptWithValidation } = await import('./dialogs');
      const r = await getModalManager().open<string | null>(
        PromptWithValidation,
        { ...o, confirmLabel: o.confirmLabel ?? 'Confirm', cancelLabel: o.cancelLabel ?? 'Cancel' },
        { closeOnBackdrop: false },
      );
      return typeof r === 'string' ? r : null;
    },
    alert: (o: { title: string; message?: string }) => getModalManager().alert(o),
    async choose(o: { title: string; message?: string; choices: ModalChoice[]; cancelLabel?: string }): Promise<string | null> {
      if (!Array.isArray(o.choices) || o.choices.length === 0) throw new Error('Modal choices must not be empty');
      const ids = new Set<string>();
      for (const c of o.choices) {
        if (typeof c.id !== 'string' || !c.id.trim() || typeof c.label !== 'string' || !c.label.trim())
          throw new Error('Modal choice ids and labels must be non-empty');
        if (ids.has(c.id)) throw new Error(`Duplicate modal choice id: "${c.id}"`);
        ids.add(c.id);
      }
      const { ChooseDialog } = await import('./dialogs');
      const r = await getModalManager().open<string | null>(
        ChooseDialog,
        { ...o, cancelLabel: o.cancelLabel ?? 'Cancel' },
        { closeOnBackdrop: false },
      );
      if (r === null || r === undefined) return null;
      if (!ids.has(r)) throw new Error(`Modal returned an unknown choice id: "${r}"`);
      return r;
    },
  });
}

type NotifyOptions = {
  id?: string;
  description?: string;
  duration?: number;
  dismissible?: boolean;
  action?: { label: string; onAction: () => unknown };
};

function notifySection() {
  const add =
    (variant: 'info' | 'success' | 'warning' | 'error') =>
    (message: string, options: NotifyOptions = {}) => {
      const toasts = getToastManager();
      let id = '';
      const action = options.action
        ? {
            label: options.action.label,
            onclick: () => {
              try {
                void Promise.resolve(options.action!.onAction()).catch((err) =>
                  console.error(`Notification action failed for "${id}"`, err),
                );
              } catch (err) {
                console.error(`Notification action failed for "${id}"`, err);
              }
            },
          }
        : undefined;
      id = toasts.add({
        id: options.id,
        message,
        description: options.description,
        duration: options.duration,
        dismissible: options.dismissible,
        action,
        variant,
      });
      return { id, dismiss: () => toasts.dismiss(id) };
    };
  return Object.freeze({
    info: add('info'),
    success: add('success'),
    warning: add('warning'),
    error: add('error'),
    dismiss: (id: string) => getToastManager().dismiss(id),
  });
}

const LOCAL_EVENT = /^[a-z][a-z0-9-]*(?:\.[a-z][a-z0-9-]*)*$/;

function eventsSection(pluginId: string) {
  const bus = () => getEventManager();
  return Object.freeze({
    on: (id: string, handler: (p: unknown) => unknown) => bus().on(id, handler, pluginId),
    once: (id: string, handler: (p: unknown) => unknown) => bus().once(id, handler, pluginId),
    emit(id: string, payload?: unknown) {
      if (id.startsWith('core.')) throw new Error(`Plugins cannot emit core event "${id}"`);
      if (!id.startsWith(`${pluginId}.`)) throw new Error(`Plugin "${pluginId}" cannot emit event "${id}" owned by another plugin`);
      bus().emit(id, payload as never);
    },
    register(localId: string, description?: string) {
      if (
        typeof localId !== 'string' ||
        !LOCAL_EVENT.test(localId) ||
        localId.startsWith('core.') ||
        localId === pluginId ||
        localId.startsWith(`${pluginId}.`)
      )
        throw new Error(`Invalid plugin event name "${localId}"`);
      bus().registerEvent({ id: `${pluginId}.${localId}`, description, pluginId, sincePluginApiVersion: '1.0.0' });
    },
  });
}

function modulesSection() {
  return Object.freeze({
    async openCenter(providerId: string, state?: unknown, sourcePaneId?: string) {
      const provider = getModuleRegistry().getModuleByType(providerId);
      if (!provider) throw new Error(`Unknown module provider: ${providerId}`);
      if (!provider.allowedPositions?.includes('center')) throw new Error(`Module provider "${providerId}" is not allowed in center`);
      return services.openCenterModule(provider.id, state, sourcePaneId);
    },
  });
}

function appSettingsSection() {
  const s = {};
  for (const name of ['thumbnailsEnabled', 'thumbnailSize', 'thumbnailQuality', 'showHiddenFiles', 'showParentDirectory'] as const)
    Object.defineProperty(s, name, { get: () => services.appSetting(name), enumerable: true });
  return Object.freeze(s);
}

const FULL_RIGHTS = { read: true, write: true };
const paneHost = { activePane: () => services.activePane(), pane: (id: string) => services.pane(id) };

export function createPluginAPI(
  pluginId: string,
  options: { allowedCommands?: Iterable<string>; databaseSchema?: PluginDatabaseSchema; permissions?: readonly string[] } = {},
): PluginAPI {
  const allowed = new Set(options.allowedCommands ?? BUILTIN_ALLOWED_COMMANDS);
  // Built-in plugins get every section with full rights; a community plugin its approved permissions.
  const granted = options.permissions ? new Set(options.permissions) : null;
  const has = (p: string) => !granted || granted.has(p);
  const fileRights = { read: has('filesystem.read') || has('filesystem.write'), write: has('filesystem.write') };
  const folderRights = { read: has('workspace-folders.read') || has('workspace-folders.write'), write: has('workspace-folders.write') };
  const database: PluginDatabaseAPI = createDatabaseAPI(pluginId, options.databaseSchema);
  return Object.freeze({
    pluginId,
    settings: getPluginSettingsService().getAPI(pluginId),
    storage: PluginStorage.forPlugin(pluginId),
    database,
    appSettings: appSettingsSection(),
    async invoke(command: string, args?: Record<string, unknown>) {
      if (!allowed.has(command)) throw new Error(`Plugin permission denied: command "${command}" is not allowed`);
      return invoke(command, args);
    },
    modal: modalSection(),
    notify: notifySection(),
    modules: modulesSection(),
    events: eventsSection(pluginId),
    files: filesSection(pluginId, granted ? fileRights : FULL_RIGHTS),
    explorer: explorerSection(paneHost),
    git: gitSection(granted ? fileRights : FULL_RIGHTS),
    workspaceFolders: workspaceFoldersSection(granted ? folderRights : FULL_RIGHTS),
  });
}

const revokers = new WeakMap<object, () => void>();

/** A permission-gated interface for a community plugin, revocable at its deactivation. */
export function createExternalPluginAPI(
  pluginId: string,
  permissions: readonly string[],
  databaseSchema?: PluginDatabaseSchema,
): PluginAPI {
  const granted = new Set(permissions);
  const allowed = allowedApprovedCommands(granted);
  const base = createPluginAPI(pluginId, { allowedCommands: allowed, databaseSchema, permissions });
  const need = (p: string) => {
    if (!granted.has(p)) throw new Error(`Permission denied: ${p} is required`);
  };
  const api: PluginAPI = Object.freeze({
    ...base,
    async invoke(command: string, args?: Record<string, unknown>) {
      const contract = APPROVED_COMMANDS.get(command);
      if (!contract || !allowed.has(command) || !commandPermissionSatisfied(contract, granted))
        throw new Error(permissionDeniedMessage(command));
      validateApprovedCommandArgs(contract, args);
      return invoke(command, args);
    },
    clipboard: Object.freeze({
      async writeText(text: string) {
        need('clipboard.write');
        await navigator.clipboard.writeText(text);
      },
      async readText() {
        need('clipboard.read');
        return navigator.clipboard.readText();
      },
    }),
    async fetch(input: RequestInfo | URL, init?: RequestInit) {
      need('network.fetch');
      return fetch(input, init);
    },
  });
  return revocable(api, pluginId);
}

function revocable<T extends object>(target: T, pluginId: string): T {
  let active = true;
  const inactive = () => new Error(`Plugin API scope is inactive: ${pluginId}`);
  const cache = new WeakMap<object, object>();
  const guard = (obj: object): object => {
    let p = cache.get(obj);
    if (!p) {
      // The proxy's own target is an empty stand-in, so that frozen sections can be wrapped too.
      p = new Proxy(Object.create(null) as object, {
        get(_, key) {
          if (!active) throw inactive();
          const v = Reflect.get(obj, key);
          if (typeof v === 'function')
            return (...args: unknown[]) => {
              if (!active) throw inactive();
              return (v as (...a: unknown[]) => unknown).apply(obj, args);
            };
          if (v && typeof v === 'object' && !(v instanceof Promise)) return guard(v);
          return v;
        },
        has(_, key) {
          if (!active) throw inactive();
          return Reflect.has(obj, key);
        },
        ownKeys() {
          if (!active) throw inactive();
          return Reflect.ownKeys(obj);
        },
        getOwnPropertyDescriptor(_, key) {
          if (!active) throw inactive();
          const d = Reflect.getOwnPropertyDescriptor(obj, key);
          return d ? { value: Reflect.get(obj, key), writable: false, enumerable: d.enumerable, configurable: true } : undefined;
        },
        set() {
          return false;
        },
      });
      cache.set(obj, p);
    }
    return p;
  };
  const proxy = guard(target) as T;
  revokers.set(proxy, () => (active = false));
  return proxy;
}

export function invalidateExternalPluginAPI(api: unknown): void {
  if (api && typeof api === 'object') revokers.get(api)?.();
}

/** Copies the base's members and adds `extra`; every access touches the base first. */
function specialise<T extends object>(base: PluginAPI, extra: T): PluginAPI & T {
  const out: Record<string, unknown> = {};
  const touch = () => void base.settings;
  for (const key of [...Object.keys(base), ...Object.keys(extra)]) {
    Object.defineProperty(out, key, {
      enumerable: true,
      get() {
        touch();
        const v = key in extra ? (extra as Record<string, unknown>)[key] : base[key];
        if (typeof v !== 'function') return v;
        return (...args: unknown[]) => {
          touch();
          return (v as (...a: unknown[]) => unknown).apply(key in extra ? extra : base, args);
        };
      },
    });
  }
  return Object.freeze(out) as PluginAPI & T;
}

export function createPreviewAPI(pluginId: string, base?: PluginAPI): PluginAPI {
  return specialise(base ?? createPluginAPI(pluginId), {
    getMetadata: (file: PluginFileEntry) => services.getMetadata(file),
    openFullscreen: (file: PluginFileEntry) => services.openFullscreen(file),
    navigateTo: (path: string) => services.navigateTo(path),
  });
}

export function createMetadataAPI(
  pluginId: string,
  options: { databaseSchema?: PluginDatabaseSchema; baseAPI?: PluginAPI; targetPath?: string } = {},
): PluginAPI {
  const base =
    options.baseAPI ?? createPluginAPI(pluginId, { allowedCommands: METADATA_ALLOWED_COMMANDS, databaseSchema: options.databaseSchema });
  const target = options.targetPath;
  const outside = () => new Error('Metadata content reads are available only during extraction');
  return specialise(base, {
    async readFile() {
      if (!target) throw outside();
      const { readBinaryFile } = await import('$shared/utils/binary-ipc');
      return readBinaryFile(target);
    },
    async readTextFile() {
      if (!target) throw outside();
      return invoke<string>('read_text_file_cmd', { path: target });
    },
  });
}

export function clearPluginStorage(pluginId: string): Promise<void> {
  return PluginStorage.forPlugin(pluginId).clear();
}

export { isJsonSafe };

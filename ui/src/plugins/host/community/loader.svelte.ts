// The community plugin loader of one window: the registry index, installs, updates and uninstalls,
// the safe-mode switch, enable and disable, permission approval, loading the code of a plugin and
// the diagnostics of every failure. The native side holds the files and the trust state; the maps
// here mirror them per window. A change made in one window is announced to every window, which
// brings its own plugins in line at once (`PLUGINS_CHANGED_EVENT`).
import { errorText } from '$framework/errors';
import { emit, invoke, listen } from '$framework';
import { clearPluginStorage, createExternalPluginAPI } from '../plugin-api';
import { getPluginManager, type PluginManager } from '../plugin-manager';
import { getPluginSettingsService } from '../settings.svelte';
import { dropPluginTables } from '../database/plugin-database';
import { commitPluginThemeRemoval } from '../themes';
import {
  cachePluginRuntimeFromNative,
  compareSemver,
  isPluginRuntimeCompatible,
  manifestIdentity,
  parseManifest,
  validateIdentityProjections,
  validateSemver,
  type PluginManifest,
} from '../manifest';
import { permissionSetsDiffer } from '../permissions';
import type { KorvelPlugin, PluginComponentRuntime } from '../types';
import {
  candidateChecksum,
  downloadRelease,
  fetchTextLimited,
  httpError,
  parseCommunityIndex,
  verifyReleaseFiles,
  type CommunityPluginEntry,
  type PluginFileText,
  type ReleaseRecord,
} from './registry';

export const COMMUNITY_SAFE_MODE_BLOCKED_MESSAGE =
  'Community plugins safe mode is on. Turn it off under Settings → Plugins → Community plugins to browse, install, or enable community plugins.';
export const PLUGINS_CHANGED_EVENT = 'korvel-community-plugins-changed';
export const RESTART_TO_STOP_PLUGIN_CODE_MESSAGE = "Restart Korvel to stop the plugin's running code";

/**
 * What a window does when code of a plugin that may no longer run is still loaded in it: a module
 * cannot be unloaded, and what it started (timers, listeners) outlives its deactivation, so the
 * window is reloaded, once its pending work is finished as for a close.
 */
export interface RunningCodeStop {
  /** Finishes what must not be lost (the close finalisers); false when something could not be. */
  finish(): Promise<boolean>;
  reload(): void;
  /** Tells the user that only a restart stops the code. */
  tell(text: string): void;
}

const defaultRunningCodeStop: RunningCodeStop = {
  async finish() {
    const { runCloseFinalizers } = await import('$app_core/window/close-guard');
    return runCloseFinalizers();
  },
  reload() {
    location.reload();
  },
  tell(text) {
    void import('$app_core/shell/notify').then(({ notifyError }) => notifyError(text, undefined, 60000));
  },
};
export const DEFAULT_COMMUNITY_INDEX_URL = 'https://raw.githubusercontent.com/korvel-app/community-plugins/main/community-plugins.json';
/** The largest index document read. */
const INDEX_LIMIT = 8 << 20;
const RELEASE_RECORD_LIMIT = 4 << 20;

export type PluginRuntimeStage = 'installed' | 'enabled' | 'loaded' | 'activated';
export type PluginDiagnosticCode =
  | 'PLUGIN_MANIFEST_INVALID'
  | 'PLUGIN_PERMISSION_REVIEW_REQUIRED'
  | 'PLUGIN_COMPATIBILITY_FAILED'
  | 'PLUGIN_CANDIDATE_CHECKSUM_MISMATCH'
  | 'PLUGIN_RELEASE_ASSET_MISMATCH'
  | 'PLUGIN_MODULE_LOAD_FAILED'
  | 'PLUGIN_DEFINITION_INVALID'
  | 'PLUGIN_CSS_UNSAFE'
  | 'PLUGIN_ACTIVATION_FAILED'
  | 'PLUGIN_ROLLBACK_FAILED';

export interface PluginDiagnostic {
  code: PluginDiagnosticCode;
  stage: PluginRuntimeStage;
  message: string;
  at: string;
}

export class PluginDiagnosticError extends Error {
  constructor(
    readonly code: PluginDiagnosticCode,
    readonly stage: PluginRuntimeStage,
    message: string,
    readonly cause?: unknown,
  ) {
    super(message);
  }
}

export interface InstalledPlugin {
  manifest: PluginManifest;
  enabled: boolean;
  installedAt: string;
  updatedAt?: string;
  sourceRepo?: string;
  lastReleaseUrl?: string;
  needsPermissionReview: boolean;
}

interface InstallMetaWire {
  installedAt?: string | null;
  updatedAt?: string | null;
  sourceRepo?: string | null;
  lastReleaseUrl?: string | null;
  candidateChecksum?: string | null;
  candidateInventory?: string[] | null;
}
type SafeModeConfig = { plugins?: { community_plugins_safe_mode?: unknown } } | null;

/** What `initialize` reads before it applies anything (see `prepareInitialize`). */
interface StartReads {
  runtime: Promise<void>;
  trust: Promise<TrustStateWire>;
  state: Promise<{ enabled: string[] }>;
  manifests: Promise<Array<[string, string | null]>>;
  config: Promise<SafeModeConfig>;
}

interface TrustStateWire {
  approvedPermissions: Record<string, string[]>;
  installMeta: Record<string, InstallMetaWire>;
  approvalChecksums?: Record<string, string>;
}

export interface PluginUpdate {
  pluginId: string;
  currentVersion: string;
  latestVersion: string;
  releaseUrl: string;
}

export interface PluginRuntimeStatus {
  installed: boolean;
  enabled: boolean;
  loaded: boolean;
  activated: boolean;
}

export type PluginsChange = { kind: 'safe-mode' | 'enabled' | 'disabled' | 'uninstalled' | 'installed' | 'approved'; pluginId?: string };

const now = () => new Date().toISOString();

const HOST_TOKENS =
  /--(?:(?:surface-(?:sunken|base|raised|overlay))|(?:border-(?:muted|default|emphasis))|(?:text-(?:primary|secondary|tertiary|inverse))|(?:accent-(?:primary|primary-hover|primary-active|secondary))|(?:semantic-(?:success|warning|error|info))|(?:selection-(?:bg|text))|focus-ring|(?:option-(?:red|orange|yellow|green|cyan|blue|purple|pink|gray))|(?:shadow-panel)|(?:(?:button|input|select|badge|modal|tooltip|toast|ctx|tab|tree|table|editor)-[a-z0-9-]+))\s*:/i;
const ROOT_SELECTOR = /(^|[},])\s*(?:html|body)\b[^,{]*\{/im;
export const isUnsafePluginCss = (css: string) => HOST_TOKENS.test(css) || ROOT_SELECTOR.test(css);

/** The plugin definition and component runtime of an imported module (rules of the loader). */
export function validatePluginModule(
  mod: Record<string, unknown>,
  manifest: PluginManifest,
): { plugin: KorvelPlugin; runtime?: PluginComponentRuntime } {
  const invalid = (m: string) => new PluginDiagnosticError('PLUGIN_DEFINITION_INVALID', 'loaded', m);
  if (!mod || !('default' in mod) || mod.default === undefined) throw invalid('Plugin module must have a default export');
  const def = (typeof mod.default === 'function' ? (mod.default as () => unknown)() : mod.default) as KorvelPlugin;
  if (!def || typeof def !== 'object' || !Array.isArray(def.providers)) throw invalid('Plugin module exported an invalid definition');
  const ids = new Set<string>();
  def.providers.forEach((p, i) => {
    const ok =
      p &&
      typeof p === 'object' &&
      typeof p.id === 'string' &&
      typeof p.name === 'string' &&
      ['preview', 'metadata', 'view', 'module', 'command'].includes(p.type);
    if (!ok) throw invalid(`providers[${i}] has an invalid public provider shape`);
  });
  for (const p of def.providers) {
    if (ids.has(p.id)) throw invalid(`Duplicate provider id "${p.id}"`);
    ids.add(p.id);
  }
  const identity = validateIdentityProjections(manifestIdentity(manifest), [
    { source: 'exportedDefinition', id: def.id, version: def.version },
  ]);
  if (!identity.valid) throw invalid(`Plugin identity mismatch: ${identity.errors.join('; ')}`);
  const usesComponents = def.providers.some((p) => {
    const r = p as unknown as Record<string, unknown>;
    if (p.type === 'preview') return !!(r.surface || r.thumbnail || r.toolbar);
    if (p.type === 'view' || p.type === 'module') return !!r.component;
    if (p.type === 'command') return Object.values(r).some((v) => v && typeof v === 'object' && 'component' in (v as object));
    return false;
  });
  const hasRuntime = typeof mod.mount === 'function' && typeof mod.unmount === 'function';
  if (usesComponents && !hasRuntime)
    throw invalid('Plugins with component contributions must export named "mount" and "unmount" functions');
  return {
    plugin: def,
    runtime: hasRuntime ? ({ mount: mod.mount, unmount: mod.unmount } as unknown as PluginComponentRuntime) : undefined,
  };
}

export class PluginLoader {
  communityIndex = $state.raw<CommunityPluginEntry[]>([]);
  installedPlugins = $state.raw<ReadonlyMap<string, InstalledPlugin>>(new Map());
  enabledPlugins = $state.raw<ReadonlySet<string>>(new Set());
  activationErrors = $state.raw<ReadonlyMap<string, string>>(new Map());
  diagnostics = $state.raw<ReadonlyMap<string, PluginDiagnostic>>(new Map());
  communitySafeMode = $state(true);
  isInitialized = $state(false);
  isLoading = $state(false);
  lastError = $state<string | null>(null);
  /** Bumped whenever a plugin is loaded or unloaded here (the runtime stages are read through it). */
  runtimeRevision = $state(0);
  /** Code of a plugin that may no longer run is still loaded here and the window could not reload. */
  restartNeeded = $state(false);

  #trust: TrustStateWire = { approvedPermissions: {}, installMeta: {} };
  #rollbackRecords = new Map<string, InstallMetaWire | undefined>();
  #importCounter = 0;
  #syncing: Promise<void> = Promise.resolve();
  /** The start-up's reads, begun ahead by `prepareInitialize` for `initialize` to take. */
  #startReads: StartReads | null = null;

  /** The plugins whose module this window imported: their code stays for the page's life. */
  #codeLoaded = new Set<string>();
  #stopping = false;

  constructor(
    readonly manager: PluginManager = getPluginManager(),
    readonly runningCodeStop: RunningCodeStop = defaultRunningCodeStop,
  ) {}

  // --- shared state -------------------------------------------------------------------------------

  #setInstalled(id: string, entry: InstalledPlugin | undefined) {
    const next = new Map(this.installedPlugins);
    if (entry) next.set(id, entry);
    else next.delete(id);
    this.installedPlugins = next;
  }
  #setEnabled(id: string, on: boolean) {
    const next = new Set(this.enabledPlugins);
    if (on) next.add(id);
    else next.delete(id);
    this.enabledPlugins = next;
  }
  #clearFailure(id: string) {
    if (this.activationErrors.has(id)) {
      const a = new Map(this.activationErrors);
      a.delete(id);
      this.activationErrors = a;
    }
    if (this.diagnostics.has(id)) {
      const d = new Map(this.diagnostics);
      d.delete(id);
      this.diagnostics = d;
    }
  }
  #record(id: string, err: unknown, fallback: PluginDiagnosticCode, stage: PluginRuntimeStage, activation: boolean) {
    const code = err instanceof PluginDiagnosticError ? err.code : fallback;
    const st = err instanceof PluginDiagnosticError ? err.stage : stage;
    const d = new Map(this.diagnostics);
    d.set(id, { code, stage: st, message: errorText(err), at: now() });
    this.diagnostics = d;
    if (activation) {
      const a = new Map(this.activationErrors);
      a.set(id, errorText(err));
      this.activationErrors = a;
    }
    return code;
  }

  #approvalCurrent(id: string, manifest: PluginManifest): boolean {
    const approved = this.#trust.approvedPermissions[id];
    if (!approved || permissionSetsDiffer(manifest.permissions, approved)) return false;
    // An approval counts for the files it was given for.
    const bound = this.#trust.approvalChecksums?.[id];
    const sum = this.#trust.installMeta[id]?.candidateChecksum;
    return !!bound && bound === sum;
  }
  needsReview(id: string): boolean {
    const p = this.installedPlugins.get(id);
    return !p || !this.#approvalCurrent(id, p.manifest);
  }

  async #readTrust(): Promise<void> {
    this.#setTrust(await invoke<TrustStateWire>('get_plugin_trust_state_cmd'));
  }
  #setTrust(s: TrustStateWire): void {
    this.#trust = {
      approvedPermissions: s.approvedPermissions ?? {},
      installMeta: s.installMeta ?? {},
      approvalChecksums: s.approvalChecksums ?? {},
    };
  }
  async #saveTrust(): Promise<void> {
    const { approvalChecksums: _bound, ...state } = this.#trust;
    void _bound;
    await invoke('set_plugin_trust_state_cmd', { state });
  }

  #entryFrom(id: string, manifest: PluginManifest, prev?: InstalledPlugin): InstalledPlugin {
    const meta = this.#trust.installMeta[id] ?? {};
    return {
      manifest,
      enabled: this.enabledPlugins.has(id),
      installedAt: meta.installedAt ?? prev?.installedAt ?? now(),
      updatedAt: meta.updatedAt ?? prev?.updatedAt,
      sourceRepo: meta.sourceRepo ?? prev?.sourceRepo,
      lastReleaseUrl: meta.lastReleaseUrl ?? prev?.lastReleaseUrl,
      needsPermissionReview: !this.#approvalCurrent(id, manifest),
    };
  }

  async #readInstalledFromDisk(): Promise<Map<string, InstalledPlugin>> {
    return this.#installedFrom(await this.#readManifests());
  }

  /** Each installed plugin's id and manifest text (null where it cannot be read), in the listed order. */
  async #readManifests(): Promise<Array<[string, string | null]>> {
    const ids = await invoke<string[]>('list_installed_plugins_cmd');
    return Promise.all(
      ids.map((id) =>
        invoke<string>('read_plugin_manifest_cmd', { pluginId: id }).then(
          (text): [string, string | null] => [id, text],
          (): [string, string | null] => [id, null],
        ),
      ),
    );
  }

  #installedFrom(manifests: ReadonlyArray<[string, string | null]>): Map<string, InstalledPlugin> {
    const out = new Map<string, InstalledPlugin>();
    for (const [id, text] of manifests) {
      try {
        if (text === null) continue;
        const { manifest } = parseManifest(text);
        if (manifest && manifest.id === id) out.set(id, this.#entryFrom(id, manifest, this.installedPlugins.get(id)));
      } catch {
        // An unreadable plugin is left out.
      }
    }
    return out;
  }

  async #rereadPlugin(id: string): Promise<void> {
    try {
      const { manifest } = parseManifest(await invoke<string>('read_plugin_manifest_cmd', { pluginId: id }));
      if (manifest) this.#setInstalled(id, this.#entryFrom(id, manifest, this.installedPlugins.get(id)));
    } catch {
      // Left as it was.
    }
  }

  // --- start-up and safe mode ---------------------------------------------------------------------

  /**
   * Starts the reads of `initialize` (the runtime's versions, the approvals, the enabled list, the
   * installed manifests, the safe-mode preference) without applying any: the window's start begins
   * them while the built-in plugins activate, and `initialize` takes them once they are in.
   */
  prepareInitialize(): void {
    if (this.isInitialized || this.#startReads) return;
    this.#startReads = this.#readStart();
  }

  #readStart(): StartReads {
    const settled = <T>(p: Promise<T>): Promise<T> => {
      p.catch(() => {});
      return p;
    };
    return {
      runtime: settled(cachePluginRuntimeFromNative()),
      trust: settled(invoke<TrustStateWire>('get_plugin_trust_state_cmd')),
      state: settled(invoke<{ enabled: string[] }>('get_plugins_state_cmd')),
      manifests: settled(this.#readManifests()),
      config: settled(this.#readSafeModeConfig()),
    };
  }

  async initialize(): Promise<void> {
    if (this.isInitialized) return;
    const reads = this.#startReads ?? this.#readStart();
    this.#startReads = null;
    this.isLoading = true;
    this.lastError = null;
    try {
      await reads.runtime;
      try {
        this.#setTrust(await reads.trust);
      } catch {
        this.#trust = { approvedPermissions: {}, installMeta: {}, approvalChecksums: {} };
      }
      const state = await reads.state;
      this.enabledPlugins = new Set(state.enabled);
      this.installedPlugins = this.#installedFrom(await reads.manifests);
      await this.#applySafeMode(reads.config);
      if (!this.communitySafeMode) await this.#activateAllowed(state.enabled);
      this.isInitialized = true;
    } catch (err) {
      this.lastError = err instanceof Error ? err.message : 'Unknown error';
    } finally {
      this.isLoading = false;
    }
  }

  async #activateAllowed(order: readonly string[]): Promise<void> {
    for (const id of order) {
      const p = this.installedPlugins.get(id);
      if (!p || p.needsPermissionReview || this.manager.isActive(id)) continue;
      try {
        await this.#activate(id);
      } catch (err) {
        this.#record(id, err, 'PLUGIN_ACTIVATION_FAILED', 'activated', true);
      }
    }
  }

  async refreshCommunitySafeModeFromConfig(): Promise<void> {
    return this.#applySafeMode(this.#readSafeModeConfig());
  }

  #readSafeModeConfig(): Promise<SafeModeConfig> {
    return invoke<SafeModeConfig>('get_config_cmd');
  }

  async #applySafeMode(read: Promise<SafeModeConfig>): Promise<void> {
    const was = this.communitySafeMode;
    try {
      const config = await read;
      this.communitySafeMode = config?.plugins?.community_plugins_safe_mode !== false;
    } catch {
      this.communitySafeMode = true;
    }
    if (was && !this.communitySafeMode && this.isInitialized) await this.#activateAllowed([...this.enabledPlugins]);
  }

  async #guard(): Promise<void> {
    await this.refreshCommunitySafeModeFromConfig();
    if (this.communitySafeMode) throw new Error(COMMUNITY_SAFE_MODE_BLOCKED_MESSAGE);
  }

  async disableEnabledCommunityPluginsForSafeMode(): Promise<void> {
    for (const id of this.enabledPlugins) {
      if (!this.installedPlugins.has(id)) continue;
      try {
        await this.#deactivate(id);
      } catch {
        // Safe mode goes on regardless.
      }
    }
  }

  /** Tells every window (this one included) that community plugins changed. */
  async announce(change: PluginsChange): Promise<void> {
    try {
      await emit(PLUGINS_CHANGED_EVENT, change);
    } catch {
      // Outside the desktop shell there are no other windows.
    }
  }

  /**
   * Brings this window in line with what another window changed: the files, approvals and enabled
   * list on disk and the safe-mode preference. Plugins that may no longer run are unloaded at once;
   * plugins that may run now are loaded.
   */
  syncFromDisk(): Promise<void> {
    this.#syncing = this.#syncing.then(async () => {
      if (!this.isInitialized) return;
      try {
        await this.#readTrust();
        const state = await invoke<{ enabled: string[] }>('get_plugins_state_cmd');
        this.enabledPlugins = new Set(state.enabled);
        this.installedPlugins = await this.#readInstalledFromDisk();
        const was = this.communitySafeMode;
        await this.refreshCommunitySafeModeFromConfig();
        for (const reg of this.manager.getAllPlugins()) {
          const id = reg.id;
          if (id.startsWith('korvel.')) continue;
          const p = this.installedPlugins.get(id);
          if (this.communitySafeMode || !p || !this.enabledPlugins.has(id) || p.needsPermissionReview) {
            try {
              await this.#deactivate(id);
            } catch (err) {
              console.error(`Plugin "${id}" did not unload cleanly`, err);
            }
          }
        }
        // Turning safe mode off: the re-read has loaded them already.
        if (!this.communitySafeMode && !was) await this.#activateAllowed(state.enabled);
        // Every window hears every change, the one that made it too.
        await this.#stopCodeThatMayNotRun();
      } catch (err) {
        console.error('Could not follow the community plugin change', err);
      }
    });
    return this.#syncing;
  }

  /** Subscribes the window to the announcements; returns the unsubscribe function. */
  follow(): () => void {
    let un: (() => void) | null = null;
    let stopped = false;
    listen<PluginsChange>(PLUGINS_CHANGED_EVENT, () => void this.syncFromDisk()).then(
      (u) => (stopped ? u() : (un = u)),
      () => {},
    );
    return () => {
      stopped = true;
      un?.();
    };
  }

  // --- registry -----------------------------------------------------------------------------------

  async #registryUrls(): Promise<{ indexUrl: string; apiBase: string }> {
    const [config, apiBase] = await Promise.all([
      invoke<{ plugins?: { community_index_url?: unknown } }>('get_config_cmd').catch(() => null),
      invoke<string>('get_plugin_release_api_base_cmd'),
    ]);
    const configured = config?.plugins?.community_index_url;
    return { indexUrl: typeof configured === 'string' && configured.trim() ? configured.trim() : DEFAULT_COMMUNITY_INDEX_URL, apiBase };
  }

  async refreshCommunityIndex(): Promise<void> {
    await this.#guard();
    this.isLoading = true;
    this.lastError = null;
    try {
      const { indexUrl } = await this.#registryUrls();
      const text = await fetchTextLimited(indexUrl, INDEX_LIMIT);
      this.communityIndex = parseCommunityIndex(text);
    } catch (err) {
      const e = new Error(`Failed to fetch community plugins: ${errorText(err)}`);
      this.lastError = e.message;
      throw e;
    } finally {
      this.isLoading = false;
    }
  }

  async #fetchRelease(repo: string): Promise<ReleaseRecord> {
    try {
      const { apiBase } = await this.#registryUrls();
      const text = await fetchTextLimited(`${apiBase.replace(/\/+$/, '')}/repos/${repo}/releases/latest`, RELEASE_RECORD_LIMIT, {
        headers: { Accept: 'application/vnd.github.v3+json' },
      });
      return JSON.parse(text) as ReleaseRecord;
    } catch (err) {
      throw new Error(`Failed to fetch plugin release: ${errorText(err)}`);
    }
  }

  isInstalled(id: string): boolean {
    return this.installedPlugins.has(id);
  }
  getInstalledPlugin(id: string): InstalledPlugin | undefined {
    return this.installedPlugins.get(id);
  }
  isEnabled(id: string): boolean {
    return this.enabledPlugins.has(id);
  }

  async installPlugin(requestedId: string): Promise<void> {
    await this.#guard();
    this.isLoading = true;
    this.lastError = null;
    try {
      const entry = this.communityIndex.find((e) => e.id === requestedId);
      if (!entry) throw new Error(`Plugin not found in community index: ${requestedId}`);
      const release = await this.#fetchRelease(entry.repo.trim());
      const reg = entry.release;
      if (!reg) throw new Error(`Registry entry "${entry.id}" has no verified release contract`);
      if (release.draft || release.prerelease) throw new Error(`Latest release for "${entry.id}" must be stable`);
      const releaseNames = (release.assets ?? []).map((a) => a.name).sort();
      const registryNames = reg.assets.map((a) => a.name).sort();
      if (release.tag_name !== reg.tag || releaseNames.join('\n') !== registryNames.join('\n'))
        throw new PluginDiagnosticError(
          'PLUGIN_RELEASE_ASSET_MISMATCH',
          'installed',
          `GitHub release tag/assets do not match the immutable registry record for "${entry.id}"`,
        );
      // Checked before anything is downloaded: the release must attach exactly what the registry lists.
      const files = await downloadRelease(release, reg);
      try {
        verifyReleaseFiles(entry.id, files.releaseFiles, reg);
      } catch (err) {
        throw new PluginDiagnosticError('PLUGIN_RELEASE_ASSET_MISMATCH', 'installed', errorText(err));
      }
      const checksum = reg.candidateSha256;
      const { manifest, errors } = parseManifest(files.manifest);
      if (!manifest)
        throw new PluginDiagnosticError('PLUGIN_MANIFEST_INVALID', 'installed', `Invalid plugin manifest: ${errors.join(', ')}`);
      if (entry.id !== requestedId || manifest.id !== entry.id)
        throw new PluginDiagnosticError(
          'PLUGIN_MANIFEST_INVALID',
          'installed',
          `Plugin id mismatch: registry "${entry.id}", manifest "${manifest.id}", requested "${requestedId}"`,
        );
      const identity = validateIdentityProjections(manifestIdentity(manifest), [
        { source: 'registry', id: entry.id, version: reg.version },
        { source: 'releaseTag', id: entry.id, version: release.tag_name.replace(/^v/, '') },
      ]);
      const lines = [...identity.errors];
      if (manifest.repository) {
        const repository = manifest.repository.replace(/\/+$/, '').replace(/\.git$/, '');
        const expected = `https://github.com/${entry.repo.trim()}`;
        if (repository !== expected) lines.push(`registry.repository "${expected}" does not match manifest "${manifest.repository}"`);
      }
      if (lines.length)
        throw new PluginDiagnosticError('PLUGIN_MANIFEST_INVALID', 'installed', `Plugin identity mismatch: ${lines.join('; ')}`);
      if (!isPluginRuntimeCompatible(manifest))
        throw new PluginDiagnosticError(
          'PLUGIN_COMPATIBILITY_FAILED',
          'enabled',
          `Plugin is not compatible with this Korvel build (app ≥ ${manifest.minAppVersion}, plugin API ≤ supported contract).`,
        );
      const wasInstalled = this.installedPlugins.has(manifest.id);
      if (!wasInstalled && (this.manager.hasPlugin(manifest.id) || manifest.id.startsWith('korvel.')))
        throw new Error(`Plugin id "${manifest.id}" is reserved or conflicts with a built-in plugin.`);
      const installFiles: PluginFileText[] = [
        { filename: 'manifest.json', content: files.manifest },
        { filename: 'main.js', content: files.main },
      ];
      if (files.styles !== undefined) installFiles.push({ filename: 'styles.css', content: files.styles });
      for (const t of files.themes)
        installFiles.push(
          { filename: `themes/${t.slug}/theme.json`, content: t.json },
          { filename: `themes/${t.slug}/theme.css`, content: t.css },
        );
      if (candidateChecksum(installFiles) !== checksum)
        throw new Error('Installed file projection changed the verified candidate checksum');
      const previous = this.installedPlugins.get(manifest.id);
      const oldMeta = this.#trust.installMeta[manifest.id];
      if (
        previous &&
        previous.manifest.version === manifest.version &&
        oldMeta?.candidateChecksum &&
        oldMeta.candidateChecksum !== checksum
      )
        throw new Error(`Immutable plugin version ${manifest.version} cannot be replaced with different bytes`);

      // The native side verifies the files against the same record again before it promotes them.
      await invoke('install_plugin_files_cmd', {
        pluginId: manifest.id,
        files: installFiles,
        expected: { candidateSha256: checksum, assets: reg.assets },
      });
      if (oldMeta) this.#rollbackRecords.set(manifest.id, { ...oldMeta });
      await this.#readTrust();
      const meta = this.#trust.installMeta[manifest.id] ?? {};
      this.#trust.installMeta[manifest.id] = {
        ...meta,
        installedAt: oldMeta?.installedAt ?? now(),
        updatedAt: wasInstalled ? now() : null,
        sourceRepo: entry.repo.trim(),
        lastReleaseUrl: release.html_url,
      };
      await this.#saveTrust();
      await this.#readTrust();
      this.#setInstalled(manifest.id, this.#entryFrom(manifest.id, manifest, previous));
      this.#clearFailure(manifest.id);
    } catch (err) {
      const code = this.#record(requestedId, err, 'PLUGIN_MANIFEST_INVALID', 'installed', false);
      this.lastError = `[${code}] ${errorText(err)}`;
      throw err;
    } finally {
      this.isLoading = false;
    }
  }

  async uninstallPlugin(id: string, deleteUserData = false): Promise<void> {
    this.isLoading = true;
    this.lastError = null;
    let staged = false;
    try {
      if (!(await this.manager.finalizeModuleInstances(id))) throw new Error(`Plugin "${id}" has unresolved panel or tab work`);
      if (this.enabledPlugins.has(id)) await this.disablePlugin(id);
      await this.#deactivate(id).catch(() => {});
      await invoke('prepare_plugin_uninstall_cmd', { pluginId: id });
      staged = true;
      if (deleteUserData) {
        await getPluginSettingsService().deleteSettings(id);
        await clearPluginStorage(id);
        await dropPluginTables(id);
      }
      await this.#readTrust();
      delete this.#trust.approvedPermissions[id];
      delete this.#trust.installMeta[id];
      await this.#saveTrust();
      await invoke('finalize_plugin_uninstall_cmd', { pluginId: id });
      staged = false;
      await this.manager.removeModuleInstances(id);
      this.manager.forgetPluginModuleInstances(id);
      this.#setInstalled(id, undefined);
      this.#clearFailure(id);
    } catch (err) {
      if (staged) {
        try {
          await invoke('rollback_plugin_uninstall_cmd', { pluginId: id });
        } catch {
          console.error(`Failed to restore release files for "${id}" after uninstall failure`);
        }
      }
      this.lastError = errorText(err);
      throw err;
    } finally {
      this.isLoading = false;
    }
  }

  async checkForUpdates(): Promise<PluginUpdate[]> {
    await this.refreshCommunitySafeModeFromConfig();
    if (this.communitySafeMode) return [];
    const out: PluginUpdate[] = [];
    for (const [id, p] of this.installedPlugins) {
      const entry = this.communityIndex.find((e) => e.id === id);
      if (!entry) continue;
      try {
        const release = await this.#fetchRelease(entry.repo.trim());
        const latest = release.tag_name.replace(/^v/, '');
        if (!validateSemver(latest)) continue;
        if (compareSemver(latest, p.manifest.version) > 0)
          out.push({ pluginId: id, currentVersion: p.manifest.version, latestVersion: latest, releaseUrl: release.html_url });
      } catch {
        // One plugin's failure skips it.
      }
    }
    return out;
  }

  async updatePlugin(id: string): Promise<void> {
    await this.#guard();
    const wasEnabled = this.enabledPlugins.has(id);
    const wasActive = this.manager.isActive(id);
    const state = wasActive ? await this.manager.prepareReloadState(id) : undefined;
    await this.installPlugin(id);
    if (!this.installedPlugins.has(id) || !wasEnabled) {
      await invoke('finalize_plugin_install_cmd', { pluginId: id }).catch(() => {});
      return;
    }
    if (wasActive) await this.#deactivate(id).catch(() => {});
    if (this.installedPlugins.get(id)?.needsPermissionReview) return;
    try {
      await this.#activate(id);
      await this.manager.completeReload(id, state).catch(() => {});
      await invoke('finalize_plugin_install_cmd', { pluginId: id });
    } catch (err) {
      await this.#deactivate(id).catch(() => {});
      let failure: unknown = err;
      try {
        await this.#rollbackInstall(id);
        await this.#rereadPlugin(id);
        await this.#activate(id);
      } catch (restoreErr) {
        failure = restoreErr;
      }
      throw failure;
    }
  }

  async #rollbackInstall(id: string): Promise<void> {
    await invoke('rollback_plugin_install_cmd', { pluginId: id });
    await this.#readTrust();
    const record = this.#rollbackRecords.get(id);
    this.#rollbackRecords.delete(id);
    if (record) {
      const meta = this.#trust.installMeta[id] ?? {};
      this.#trust.installMeta[id] = { ...record, candidateChecksum: meta.candidateChecksum, candidateInventory: meta.candidateInventory };
      await this.#saveTrust();
      await this.#readTrust();
    }
  }

  // --- activation ---------------------------------------------------------------------------------

  async #activate(id: string): Promise<void> {
    const p = this.installedPlugins.get(id);
    if (!p) throw new Error(`Plugin not installed: ${id}`);
    const manifest = p.manifest;
    if (!isPluginRuntimeCompatible(manifest))
      throw new PluginDiagnosticError('PLUGIN_COMPATIBILITY_FAILED', 'enabled', `Plugin ${id} is not compatible with this Korvel build`);
    const meta = this.#trust.installMeta[id];
    if (meta?.candidateChecksum && meta.candidateInventory?.length) {
      const files = await Promise.all(
        meta.candidateInventory.map(async (filename) => ({
          filename,
          content: await invoke<string>('read_plugin_file_cmd', { pluginId: id, filename }),
        })),
      ).catch(() => null);
      if (!files || candidateChecksum(files) !== meta.candidateChecksum)
        throw new PluginDiagnosticError(
          'PLUGIN_CANDIDATE_CHECKSUM_MISMATCH',
          'installed',
          `Checksummed plugin candidate changed before activation (${id})`,
        );
    }
    if (!this.#approvalCurrent(id, manifest))
      throw new PluginDiagnosticError(
        'PLUGIN_PERMISSION_REVIEW_REQUIRED',
        'enabled',
        `Permission review is required before activation (${id}).`,
      );
    if (this.manager.hasPlugin(id) || id.startsWith('korvel.'))
      throw new Error(
        `Plugin id "${id}" is reserved or conflicts with a built-in plugin. Community plugins cannot reuse built-in ids or the "korvel." prefix.`,
      );
    if (manifest.icons?.length) await this.manager.host.preloadIcons?.(manifest.icons).catch(() => {});
    // The code comes from the app's own scheme: the native side serves main.js only while the files
    // still have their recorded checksum and the approval is bound to it. Each activation imports
    // afresh (its own address), so a factory export is called anew.
    let mod: Record<string, unknown>;
    try {
      const url = `/plugin-code/${encodeURIComponent(id)}/main.js?c=${meta?.candidateChecksum ?? ''}&n=${++this.#importCounter}`;
      mod = (await this.importModule(url)) as Record<string, unknown>;
      this.#codeLoaded.add(id);
    } catch (err) {
      throw new PluginDiagnosticError('PLUGIN_MODULE_LOAD_FAILED', 'loaded', `Plugin module import failed: ${errorText(err)}`);
    }
    const { plugin, runtime } = validatePluginModule(mod, manifest);
    const api = createExternalPluginAPI(id, manifest.permissions ?? [], plugin.database);
    try {
      this.manager.register(plugin, api, runtime);
      await this.manager.activate(id);
    } catch (err) {
      if (this.manager.hasPlugin(id) && !this.manager.isActive(id)) this.manager.unregister(id);
      if (err instanceof PluginDiagnosticError) throw err;
      throw new PluginDiagnosticError('PLUGIN_ACTIVATION_FAILED', 'activated', `Plugin activation failed: ${errorText(err)}`, err);
    } finally {
      this.runtimeRevision++;
    }
    let css: string | null = null;
    try {
      css = await invoke<string>('read_plugin_file_cmd', { pluginId: id, filename: 'styles.css' });
    } catch {
      css = null;
    }
    if (css !== null) {
      if (isUnsafePluginCss(css)) {
        await this.#deactivate(id).catch(() => {});
        throw new PluginDiagnosticError(
          'PLUGIN_CSS_UNSAFE',
          'loaded',
          'styles.css contains an unsafe root selector or host-owned Ostrelan UI token override',
        );
      }
      document.getElementById(`plugin-styles-${id}`)?.remove();
      const el = document.createElement('style');
      el.id = `plugin-styles-${id}`;
      el.textContent = css;
      document.head.appendChild(el);
    }
    this.#clearFailure(id);
  }

  /** Imports a plugin's module (tests give their own). */
  importModule(url: string): Promise<unknown> {
    return import(/* @vite-ignore */ url);
  }

  /**
   * Reloads the window when code of a plugin that may no longer run (safe mode, disabled,
   * uninstalled, awaiting a new approval) was loaded here, after finishing what a close finishes; a
   * window that cannot finish stays as it is and says that a restart is needed.
   */
  async #stopCodeThatMayNotRun(): Promise<void> {
    const stale = [...this.#codeLoaded].filter((id) => {
      const p = this.installedPlugins.get(id);
      return this.communitySafeMode || !p || !this.enabledPlugins.has(id) || p.needsPermissionReview;
    });
    if (stale.length === 0 || this.#stopping) return;
    this.#stopping = true;
    let finished = false;
    try {
      finished = await this.runningCodeStop.finish();
    } catch (err) {
      console.error('Could not finish the open work before reloading', err);
    }
    if (finished) {
      this.runningCodeStop.reload();
      return;
    }
    this.#stopping = false;
    this.restartNeeded = true;
    this.runningCodeStop.tell(RESTART_TO_STOP_PLUGIN_CODE_MESSAGE);
  }

  async #deactivate(id: string): Promise<void> {
    let failure: unknown = null;
    try {
      if (this.manager.isActive(id)) {
        try {
          await this.manager.deactivate(id);
        } catch (err) {
          failure = err;
        }
      }
      if (this.manager.hasPlugin(id)) this.manager.unregister(id);
      document.getElementById(`plugin-styles-${id}`)?.remove();
    } finally {
      this.runtimeRevision++;
    }
    if (failure) throw failure;
  }

  async enablePlugin(id: string): Promise<void> {
    await this.#guard();
    const p = this.installedPlugins.get(id);
    if (!p) throw new Error(`Plugin not installed: ${id}`);
    if (!this.#approvalCurrent(id, p.manifest)) {
      const err = new PluginDiagnosticError(
        'PLUGIN_PERMISSION_REVIEW_REQUIRED',
        'enabled',
        `Permission review is required before activation (${id}).`,
      );
      this.#record(id, err, 'PLUGIN_PERMISSION_REVIEW_REQUIRED', 'enabled', false);
      throw err;
    }
    if (this.enabledPlugins.has(id)) {
      if (!this.manager.isActive(id)) await this.#activate(id);
      return;
    }
    try {
      await this.#activate(id);
      await invoke('set_plugin_enabled_cmd', { pluginId: id, enabled: true });
      this.#setEnabled(id, true);
      this.#setInstalled(id, { ...p, enabled: true, needsPermissionReview: false });
      await invoke('finalize_plugin_install_cmd', { pluginId: id }).catch(() => {});
      this.#clearFailure(id);
    } catch (err) {
      this.#record(id, err, 'PLUGIN_ACTIVATION_FAILED', 'activated', true);
      if (this.manager.isActive(id) || this.manager.hasPlugin(id)) await this.#deactivate(id).catch(() => {});
      throw err;
    }
  }

  async disablePlugin(id: string): Promise<void> {
    if (!this.enabledPlugins.has(id)) return;
    let deactivateFailure: unknown = null;
    try {
      await this.#deactivate(id);
    } catch (err) {
      deactivateFailure = err;
    }
    try {
      await invoke('set_plugin_enabled_cmd', { pluginId: id, enabled: false });
    } catch (writeErr) {
      try {
        await this.#activate(id);
      } catch (restoreErr) {
        throw new PluginDiagnosticError('PLUGIN_ROLLBACK_FAILED', 'activated', `Failed to persist disable and restore "${id}"`, [
          writeErr,
          restoreErr,
        ]);
      }
      throw writeErr;
    }
    this.#setEnabled(id, false);
    const p = this.installedPlugins.get(id);
    if (p) this.#setInstalled(id, { ...p, enabled: false });
    await commitPluginThemeRemoval(id).catch(() => {});
    if (deactivateFailure) throw deactivateFailure;
  }

  /**
   * The approval is given by the user in the native confirmation dialog, which records it bound to
   * the checksum of the files it was shown for; nothing is written when the user declines.
   */
  async approvePluginPermissions(id: string): Promise<boolean> {
    const p = this.installedPlugins.get(id);
    if (!p) throw new Error(`Plugin not installed: ${id}`);
    const approved = await invoke<string[] | null>('approve_plugin_permissions_cmd', { pluginId: id });
    if (approved === null) return false;
    await this.#readTrust();
    this.#setInstalled(id, this.#entryFrom(id, p.manifest, p));
    await this.refreshCommunitySafeModeFromConfig();
    if (this.enabledPlugins.has(id) && !this.communitySafeMode && !this.manager.isActive(id)) {
      try {
        await this.#activate(id);
        await invoke('finalize_plugin_install_cmd', { pluginId: id }).catch(() => {});
      } catch (err) {
        if (this.#rollbackRecords.has(id)) {
          try {
            await this.#rollbackInstall(id);
            await this.#rereadPlugin(id);
            if (!this.needsReview(id)) await this.#activate(id);
          } catch (restoreErr) {
            throw new PluginDiagnosticError(
              'PLUGIN_ROLLBACK_FAILED',
              'activated',
              `Failed to activate approved update and restore "${id}"`,
              [err, restoreErr],
            );
          }
        }
        throw err;
      }
    }
    return true;
  }

  async reloadPlugin(id: string): Promise<void> {
    if (!this.installedPlugins.has(id)) throw new Error(`Plugin not installed: ${id}`);
    if (!this.enabledPlugins.has(id)) throw new Error(`Enable "${id}" before reloading it`);
    try {
      const state = this.manager.isActive(id) ? await this.manager.prepareReloadState(id) : undefined;
      await this.#deactivate(id);
      await this.#readTrust();
      await this.#rereadPlugin(id);
      try {
        await this.#activate(id);
      } catch (err) {
        // A hand-placed plugin whose files the developer changed: its approval was for the old
        // files, so the new ones are shown for approval in the native dialog before they run.
        const handPlaced = !this.#trust.installMeta[id]?.sourceRepo;
        if (!(err instanceof PluginDiagnosticError && err.code === 'PLUGIN_CANDIDATE_CHECKSUM_MISMATCH' && handPlaced)) throw err;
        if ((await invoke<string[] | null>('approve_plugin_permissions_cmd', { pluginId: id })) === null) throw err;
        await this.#readTrust();
        await this.#rereadPlugin(id);
        await this.#activate(id);
      }
      if (state !== undefined) await this.manager.completeReload(id, state);
      this.#clearFailure(id);
    } catch (err) {
      this.#record(id, err, 'PLUGIN_ACTIVATION_FAILED', 'activated', true);
      throw err;
    }
  }

  getRuntimeStatus(id: string): PluginRuntimeStatus {
    void this.runtimeRevision;
    return {
      installed: this.installedPlugins.has(id),
      enabled: this.enabledPlugins.has(id),
      loaded: this.manager.hasPlugin(id),
      activated: this.manager.isActive(id),
    };
  }

  copyableDiagnostics(id: string): string {
    const p = this.installedPlugins.get(id);
    const plugin = p
      ? {
          id,
          version: p.manifest.version,
          minAppVersion: p.manifest.minAppVersion,
          pluginApiVersion: p.manifest.pluginApiVersion,
          permissions: [...(p.manifest.permissions ?? [])],
        }
      : { id };
    return JSON.stringify({ plugin, stages: this.getRuntimeStatus(id), diagnostic: this.diagnostics.get(id) ?? null }, null, 2);
  }
}

let loader: PluginLoader | null = null;
export function getPluginLoader(): PluginLoader {
  if (!loader) loader = new PluginLoader();
  return loader;
}

export { httpError };

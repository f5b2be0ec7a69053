// The window's keyboard: the table of shortcut actions, their active bindings (factory defaults or the
// user's overrides from state/shortcuts.json), the conflict index, and the dispatch of key presses to
// the matching actions in priority order.
import { errorText } from '$framework/errors';
import { korvelPaths } from '../paths/korvel-paths';
import { emitPreferencesChanged } from '../preferences/preferences-events';
import { notifyError } from '../shell/notify';
import { type CoreModule } from '../core/types';
import { getAppPlatform } from '../platform/platform';
import {
  canonicalizeShortcut,
  getPlatform,
  formatShortcut,
  matchEvent,
  parseShortcut,
  resolveDefinition,
  type KeyEventLike,
  type ParsedShortcut,
  type ShortcutDefinition,
  type ShortcutPlatform,
} from './shortcut-format';

export const SHORTCUTS_STATE_FILE = 'shortcuts';
export const SHORTCUT_OVERRIDES_KEY = 'shortcutOverrides';
export const MAX_BINDINGS = 3;

export interface ShortcutRegistration {
  id: string;
  label: string;
  description?: string;
  defaults?: ShortcutDefinition[];
  section?: string;
  subsection?: string;
  priority?: number;
  allowDefault?: boolean;
  when?: () => boolean;
  handler: (event: KeyboardEvent) => unknown;
}

export interface ShortcutConflict {
  shortcut: string;
  existingActionId: string;
  existingActionLabel: string;
}

export type ShortcutOverrides = Record<string, Array<string | null>>;

export interface ShortcutSubsection {
  id: string;
  label: string;
  shortcuts: ShortcutRegistration[];
}
export interface ShortcutSection {
  id: string;
  label: string;
  subsections: ShortcutSubsection[];
}

/** Where the overrides live; tests replace it. */
export interface ShortcutStorage {
  load(): Promise<ShortcutOverrides | null>;
  save(overrides: ShortcutOverrides): Promise<void>;
}

function storeStorage(): ShortcutStorage {
  return {
    async load() {
      const { value } = await korvelPaths.openStateStore(SHORTCUTS_STATE_FILE, SHORTCUT_OVERRIDES_KEY);
      return value && typeof value === 'object' && !Array.isArray(value) ? (value as ShortcutOverrides) : null;
    },
    async save(overrides) {
      const { store } = await korvelPaths.openStateStore(SHORTCUTS_STATE_FILE);
      await store.set(SHORTCUT_OVERRIDES_KEY, overrides);
      await store.save();
    },
  };
}

function sanitizeOverrides(raw: ShortcutOverrides): ShortcutOverrides {
  const out: ShortcutOverrides = {};
  for (const [id, list] of Object.entries(raw)) {
    if (!Array.isArray(list)) continue;
    out[id] = list.slice(0, MAX_BINDINGS).map((e) => (typeof e === 'string' ? e : null));
  }
  return out;
}

/** The document holds an open modal dialog. */
function modalOpen(doc: Document): boolean {
  return doc.querySelector('[role="dialog"][aria-modal="true"]') !== null;
}

/** Roles whose element Enter or Space activates. */
const ACTIVATED_ROLES = new Set([
  'button',
  'checkbox',
  'switch',
  'radio',
  'tab',
  'link',
  'combobox',
  'menuitem',
  'menuitemcheckbox',
  'menuitemradio',
]);

/**
 * A bare Enter or Space on a control that those keys press (a button, a link, a checkbox…): the control
 * takes the key, not an action of the window bound to it (Enter opens the selected file only from the
 * listing, not from a focused button of a panel).
 */
function pressesControl(event: KeyboardEvent): boolean {
  if (event.key !== 'Enter' && event.key !== ' ') return false;
  if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return false;
  const el = event.target as HTMLElement | null;
  if (!el || typeof el !== 'object' || typeof el.tagName !== 'string') return false;
  const tag = el.tagName;
  if (tag === 'BUTTON' || tag === 'SUMMARY' || (tag === 'A' && el.hasAttribute('href'))) return true;
  const role = el.getAttribute?.('role');
  return !!role && ACTIVATED_ROLES.has(role);
}

function editableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el !== 'object') return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

/**
 * The action's `when`; one that throws (a plugin's condition) counts as false and is reported, so
 * that the other actions bound to the same keys still get the press.
 */
function isActive(reg: ShortcutRegistration): boolean {
  try {
    return !!reg.when!();
  } catch (err) {
    console.error(`Shortcut condition failed for "${reg.id}"`, err);
    return false;
  }
}

export class ShortcutManager implements CoreModule {
  #registrations = new Map<string, ShortcutRegistration>();
  #overrides = $state.raw<ShortcutOverrides>({});
  #index = new Map<string, string>();
  #parsed = new Map<string, ParsedShortcut[]>();
  #platform: ShortcutPlatform;
  #platformGiven: boolean;
  #storage: ShortcutStorage;
  #load: Promise<void> | null = null;
  #ready = false;
  /** Bumped on every change, so views can follow the table. */
  version = $state(0);

  constructor(options: { platform?: ShortcutPlatform; storage?: ShortcutStorage } = {}) {
    this.#platform = options.platform ?? 'linux';
    this.#platformGiven = options.platform !== undefined;
    this.#storage = options.storage ?? storeStorage();
  }

  get platform(): ShortcutPlatform {
    return this.#platform;
  }
  set platform(p: ShortcutPlatform) {
    this.#platform = p;
    this.#rebuild();
  }
  get isReady(): boolean {
    return this.#ready;
  }

  // --- life cycle ----------------------------------------------------------------------------------

  init(): void {
    if (this.#load) return;
    this.#load = (async () => {
      if (!this.#platformGiven) {
        const platform = getPlatform(await getAppPlatform().catch(() => 'linux'));
        if (platform !== this.#platform) this.platform = platform;
      }
      await this.#loadOverrides();
    })();
  }
  ready(): Promise<void> {
    this.init();
    return this.#load!;
  }
  reload(): Promise<void> {
    this.#load = this.#loadOverrides();
    return this.#load;
  }
  destroy(): void {
    this.#registrations.clear();
    this.#index.clear();
    this.#parsed.clear();
    this.version++;
  }

  async #loadOverrides(): Promise<void> {
    try {
      const loaded = await this.#storage.load();
      if (loaded) {
        this.#overrides = sanitizeOverrides(loaded);
        this.#rebuild();
      }
    } catch {
      // no file, an unreadable file, no desktop shell: keep what is in memory
    } finally {
      this.#ready = true;
    }
  }

  // --- registrations -------------------------------------------------------------------------------

  register(registration: ShortcutRegistration): void {
    if (this.#registrations.has(registration.id)) return;
    this.#registrations.set(registration.id, registration);
    this.#rebuild();
  }
  registerAll(registrations: ShortcutRegistration[]): void {
    for (const r of registrations) if (!this.#registrations.has(r.id)) this.#registrations.set(r.id, r);
    this.#rebuild();
  }
  unregister(id: string): void {
    if (this.#registrations.delete(id)) this.#rebuild();
  }
  unregisterByPrefix(prefix: string): void {
    let removed = false;
    for (const id of [...this.#registrations.keys()]) if (id.startsWith(prefix)) removed = this.#registrations.delete(id) || removed;
    if (removed) this.#rebuild();
  }
  has(id: string): boolean {
    return this.#registrations.has(id);
  }
  get(id: string): ShortcutRegistration | undefined {
    return this.#registrations.get(id);
  }
  getAllRegistrations(): ShortcutRegistration[] {
    return [...this.#registrations.values()];
  }

  // --- bindings --------------------------------------------------------------------------------------

  getShortcutsForAction(id: string): string[] {
    const reg = this.#registrations.get(id);
    if (!reg) return [];
    const override = this.#overrides[id];
    if (override) return override.filter((s): s is string => typeof s === 'string');
    const out: string[] = [];
    for (const def of (reg.defaults ?? []).slice(0, MAX_BINDINGS)) {
      const text = resolveDefinition(def, this.#platform);
      if (text) out.push(text);
    }
    return out;
  }
  getDisplayShortcut(id: string): string | null {
    const first = this.getShortcutsForAction(id)[0];
    return first ? formatShortcut(first, this.#platform) : null;
  }
  getDisplayShortcuts(id: string): string[] {
    return this.getShortcutsForAction(id).map((s) => formatShortcut(s, this.#platform));
  }
  hasOverride(actionId: string): boolean {
    return Object.prototype.hasOwnProperty.call(this.#overrides, actionId);
  }
  getOverrides(): ShortcutOverrides {
    return structuredClone(this.#overrides);
  }

  checkConflict(shortcut: string, excludeActionId?: string): ShortcutConflict | null {
    const canonical = canonicalizeShortcut(parseShortcut(shortcut, this.#platform));
    const owner = this.#index.get(canonical);
    if (!owner || owner === excludeActionId) return null;
    const reg = this.#registrations.get(owner);
    if (!reg) return null;
    return { shortcut, existingActionId: owner, existingActionLabel: reg.label };
  }

  /**
   * Replaces the action's bindings. A conflict fails with its message and changes nothing; a failed
   * save tells the user and puts the previous bindings back, so the table never shows a binding that
   * was not stored.
   */
  async setOverride(actionId: string, shortcuts: Array<string | null>): Promise<void> {
    for (const entry of shortcuts) {
      if (entry === null) continue;
      const conflict = this.checkConflict(entry, actionId);
      if (conflict) throw new Error(`Shortcut "${entry}" is already assigned to "${conflict.existingActionLabel}"`);
    }
    const next = { ...this.#overrides, [actionId]: shortcuts.slice(0, MAX_BINDINGS) };
    await this.#commit(next);
  }
  async resetToDefault(actionId: string): Promise<void> {
    if (!this.hasOverride(actionId)) return;
    const next = { ...this.#overrides };
    delete next[actionId];
    await this.#commit(next);
  }
  async resetAll(): Promise<void> {
    await this.#commit({});
  }

  async #commit(next: ShortcutOverrides): Promise<void> {
    const previous = this.#overrides;
    this.#overrides = next;
    this.#rebuild();
    try {
      await this.#storage.save(next);
    } catch (err) {
      this.#overrides = previous;
      this.#rebuild();
      const message = errorText(err);
      console.error('Could not save keyboard shortcuts', message);
      notifyError('Could not save keyboard shortcuts', `The previous shortcuts are kept. ${message}`);
      return;
    }
    void emitPreferencesChanged().catch(() => {});
  }

  #rebuild(): void {
    this.#index.clear();
    this.#parsed.clear();
    for (const reg of this.#registrations.values()) {
      const parsed = this.getShortcutsForAction(reg.id).map((s) => parseShortcut(s, this.#platform));
      this.#parsed.set(reg.id, parsed);
      for (const p of parsed) {
        const canonical = canonicalizeShortcut(p);
        if (!this.#index.has(canonical)) this.#index.set(canonical, reg.id);
      }
    }
    this.version++;
  }

  // --- key presses ---------------------------------------------------------------------------------

  handleKeyDown(event: KeyboardEvent): boolean {
    if (editableTarget(event.target) || pressesControl(event)) return false;
    const doc = (event.target as Node | null)?.ownerDocument ?? (typeof document !== 'undefined' ? document : null);
    if (doc && modalOpen(doc)) return false;
    // Actions bound to the character the key gives come first; those bound only to its physical key
    // count when no action names the character (AZERTY's "-" is on the physical 6 key: Ctrl+- zooms
    // out and does not switch to the sixth tab).
    const byKey: Array<{ reg: ShortcutRegistration; order: number }> = [];
    const byCode: Array<{ reg: ShortcutRegistration; order: number }> = [];
    let order = 0;
    for (const reg of this.#registrations.values()) {
      let kind: 'key' | 'code' | null = null;
      for (const p of this.#parsed.get(reg.id) ?? []) {
        const k = matchEvent(p, event as KeyEventLike);
        if (k === 'key') {
          kind = k;
          break;
        }
        kind ??= k;
      }
      if (kind === 'key') byKey.push({ reg, order });
      else if (kind === 'code') byCode.push({ reg, order });
      order++;
    }
    const matches = byKey.length > 0 ? byKey : byCode;
    matches.sort((a, b) => (b.reg.priority ?? 0) - (a.reg.priority ?? 0) || a.order - b.order);
    for (const { reg } of matches) {
      if (reg.when && !isActive(reg)) continue;
      const result = reg.handler(event);
      if (!reg.allowDefault) event.preventDefault();
      if (result === false) continue;
      return true;
    }
    return false;
  }

  // --- settings tree -------------------------------------------------------------------------------

  getSections(): ShortcutSection[] {
    const sections = new Map<string, Map<string, ShortcutRegistration[]>>();
    for (const reg of this.#registrations.values()) {
      const section = reg.section ?? 'Builtin';
      const subsection = reg.subsection ?? 'General';
      if (!sections.has(section)) sections.set(section, new Map());
      const subs = sections.get(section)!;
      if (!subs.has(subsection)) subs.set(subsection, []);
      subs.get(subsection)!.push(reg);
    }
    const first = (name: string) => (a: string, b: string) => (a === name ? -1 : b === name ? 1 : a < b ? -1 : a > b ? 1 : 0);
    return [...sections.keys()]
      .sort(first('Builtin'))
      .map((sid) => {
        const subs = sections.get(sid)!;
        return {
          id: sid,
          label: sid,
          subsections: [...subs.keys()].sort(first('General')).map((ssid) => ({
            id: ssid,
            label: ssid,
            shortcuts: [...subs.get(ssid)!].sort((a, b) => a.label.localeCompare(b.label)),
          })),
        };
      })
      .filter((s) => s.subsections.some((ss) => ss.shortcuts.length > 0));
  }
}

let instance: ShortcutManager | null = null;

export function getShortcutManager(): ShortcutManager {
  if (!instance) instance = new ShortcutManager();
  return instance;
}

// The three docks around the centre and the module instances in them. The arrangement is one JSON
// document for all Layouts; every change writes it whole, one write after another.
import { errorText } from '$framework/errors';

import type { CoreModule } from '$app_core/core/types';
import { uuidv4 } from '$shared/utils/uuid';
import {
  DOCK_POSITIONS,
  cloneDockLayout,
  createDefaultDockLayout,
  dockLayoutFromDocument,
  findModuleIn,
  findModulesByTypeIn,
  toDockArrangementDocument,
  type DockArrangementDocument,
  type DockLayout,
  type DockPosition,
  type FoundModule,
  type ModuleGroup,
  type ModuleInstance,
  type PanelArrangement,
  type PanelConfig,
} from './dock-arrangement.logic';
import type { ModuleProvider, ModuleRegistry } from './module-registry.svelte';

export type SplitPlacement = 'before' | 'after';

export interface ModuleManagerHost {
  storageReady(): Promise<void>;
  /** `get_dock_arrangement_cmd`: the stored text or null. */
  loadArrangement(): Promise<string | null>;
  /** `set_dock_arrangement_cmd`. */
  saveArrangement(snapshotJson: string): Promise<void>;
  /** `backup_app_database_cmd`: the path of a fresh copy of app.db. */
  backupStore(): Promise<string>;
  /** Tells the user that the stored arrangement could not be used and the default one is shown. */
  reportArrangementRecovery(error: string, backupPath: string | undefined): void;
  requestLayoutSettled(reason: string, affectedIds: string[]): void;
  /** Ends a terminal's sessions or a web browser's view for good. */
  endModuleInstance(instance: ModuleInstance): void;
  log(message: string, error?: unknown): void;
  readonly registry: ModuleRegistry;
}

export interface ExtractedModule {
  instance: ModuleInstance;
  position: DockPosition;
  groupId: string;
  index: number;
}

const TERMINAL_OR_BROWSER = new Set(['terminal', 'browser']);

export class ModuleManager implements CoreModule {
  layout: DockLayout = $state.raw(createDefaultDockLayout());
  isLoaded: boolean = $state.raw(false);

  #host: ModuleManagerHost;
  #newId: () => string;
  #loadPromise: Promise<void> | undefined;
  #writeQueue: Promise<void> = Promise.resolve();
  #writable = false;
  #teardown: (() => void) | undefined;

  constructor(host: ModuleManagerHost, newId: () => string = uuidv4) {
    this.#host = host;
    this.#newId = newId;
  }

  // ---------------------------------------------------------------------------------------------
  // Life cycle

  init(): void {
    this.#loadPromise ??= this.#load();
    if (!this.#teardown && typeof window !== 'undefined' && typeof document !== 'undefined') {
      const onHide = () => void this.flush();
      const onVisibility = () => {
        if (document.visibilityState === 'hidden') onHide();
      };
      window.addEventListener('pagehide', onHide);
      window.addEventListener('beforeunload', onHide);
      document.addEventListener('visibilitychange', onVisibility);
      this.#teardown = () => {
        window.removeEventListener('pagehide', onHide);
        window.removeEventListener('beforeunload', onHide);
        document.removeEventListener('visibilitychange', onVisibility);
      };
    }
  }

  ready(): Promise<void> {
    this.#loadPromise ??= this.#load();
    return this.#loadPromise;
  }

  destroy(): void {
    this.#teardown?.();
    this.#teardown = undefined;
  }

  async flush(): Promise<void> {
    await this.#writeQueue;
  }

  async #load(): Promise<void> {
    await this.#host.storageReady();
    let text: string | null;
    let adopted: { layout: DockLayout; migrated: boolean } | undefined;
    try {
      text = await this.#host.loadArrangement();
      if (text === null || text === undefined) {
        this.isLoaded = true;
        this.#writable = true;
        return;
      }
      adopted = dockLayoutFromDocument(JSON.parse(text));
    } catch (error) {
      await this.#recover(error);
      return;
    }
    this.layout = adopted.layout;
    this.isLoaded = true;
    this.#writable = true;
    if (adopted.migrated) this.#write();
  }

  /**
   * A stored arrangement that cannot be read, parsed or adopted (a newer version, a missing dock):
   * keep a copy of app.db, show the default arrangement and tell the user. Nothing is written until
   * the next change; when no copy could be made, nothing is written at all in this window, so the
   * stored text is never lost without a backup.
   */
  async #recover(error: unknown): Promise<void> {
    const message = errorText(error);
    this.#host.log('Could not load the dock arrangement', error);
    let backupPath: string | undefined;
    try {
      backupPath = await this.#host.backupStore();
    } catch (backupError) {
      this.#host.log('Could not back up app.db before resetting the dock arrangement', backupError);
    }
    this.layout = createDefaultDockLayout();
    this.isLoaded = true;
    this.#writable = backupPath !== undefined;
    this.#host.reportArrangementRecovery(message, backupPath);
  }

  // ---------------------------------------------------------------------------------------------
  // Reading

  getPanel(position: DockPosition): PanelConfig {
    return this.layout.panels[position];
  }

  get leftPanel(): PanelConfig {
    return this.layout.panels.left;
  }

  get rightPanel(): PanelConfig {
    return this.layout.panels.right;
  }

  get bottomPanel(): PanelConfig {
    return this.layout.panels.bottom;
  }

  toSnapshot(): DockArrangementDocument {
    return toDockArrangementDocument(this.layout);
  }

  fromSnapshot(document: unknown): void {
    this.layout = dockLayoutFromDocument(document).layout;
  }

  findModule(instanceId: string): FoundModule | undefined {
    return findModuleIn(this.layout, instanceId);
  }

  findModulesByType(type: string): FoundModule[] {
    return findModulesByTypeIn(this.layout, type);
  }

  isPanelHosted(instanceId: string): boolean {
    return this.findModule(instanceId) !== undefined;
  }

  #provider(type: string): ModuleProvider | undefined {
    return this.#host.registry.getModuleByType(type);
  }

  #allows(type: string, position: DockPosition): boolean {
    return this.#host.registry.canPlaceInPosition(type, position);
  }

  // ---------------------------------------------------------------------------------------------
  // Writing

  #write(): void {
    if (!this.#writable || !this.isLoaded) return;
    const json = JSON.stringify(this.toSnapshot());
    this.#writeQueue = this.#writeQueue.then(() =>
      this.#host.saveArrangement(json).catch(() => {
        // A failed write is dropped; the next change writes the whole arrangement again.
      }),
    );
  }

  #commit(next: DockLayout): void {
    this.layout = next;
    this.#write();
  }

  #settled(reason: string, ...ids: string[]): void {
    this.#host.requestLayoutSettled(reason, ids);
  }

  #newGroupId(): string {
    return `group-${this.#newId().slice(0, 8)}`;
  }

  // ---------------------------------------------------------------------------------------------
  // Instance operations (on a draft; the draft becomes the layout and is written)

  #extractFrom(draft: DockLayout, instanceId: string): ExtractedModule | undefined {
    const found = findModuleIn(draft, instanceId);
    if (!found) return undefined;
    const panel = draft.panels[found.position];
    const group = found.group;
    group.modules.splice(found.index, 1);
    if (group.activeModuleId === instanceId) {
      const next = group.modules[Math.min(found.index, group.modules.length - 1)];
      if (next) group.activeModuleId = next.id;
      else delete group.activeModuleId;
    }
    if (group.modules.length === 0 && panel.groups.length > 1) {
      panel.groups = panel.groups.filter((g) => g !== group);
      if (panel.groups.length === 1) panel.arrangement = 'tabs';
    }
    return { instance: found.instance, position: found.position, groupId: found.groupId, index: found.index };
  }

  /** Without `focus`, the instance joins its group in the background: the group's active instance and the dock's state stay. */
  #insertInto(draft: DockLayout, instance: ModuleInstance, position: DockPosition, groupId?: string, index?: number, focus = true): void {
    const panel = draft.panels[position];
    let group: ModuleGroup | undefined = groupId !== undefined ? panel.groups.find((g) => g.id === groupId) : panel.groups[0];
    if (!group) {
      group = { id: groupId ?? this.#newGroupId(), modules: [] };
      panel.groups.push(group);
    }
    const at =
      index === undefined || Number.isNaN(index) ? group.modules.length : Math.min(group.modules.length, Math.max(0, Math.trunc(index)));
    group.modules.splice(at, 0, instance);
    if (!focus) {
      if (!group.modules.some((m) => m.id === group.activeModuleId)) group.activeModuleId = instance.id;
      return;
    }
    group.activeModuleId = instance.id;
    panel.collapsed = false;
  }

  addModule(
    position: DockPosition,
    type: string,
    options: { groupId?: string; index?: number; title?: string; state?: unknown } = {},
  ): ModuleInstance {
    return this.#add(position, type, options, true);
  }

  #add(
    position: DockPosition,
    type: string,
    options: { groupId?: string; index?: number; title?: string; state?: unknown },
    focus: boolean,
  ): ModuleInstance {
    const instance: ModuleInstance = { id: `${type}-${this.#newId().slice(0, 8)}`, type };
    if (options.title !== undefined) instance.title = options.title;
    const state = options.state !== undefined ? options.state : this.#provider(type)?.getDefaultState?.();
    if (state !== undefined) instance.state = state;
    const draft = cloneDockLayout(this.layout);
    this.#insertInto(draft, instance, position, options.groupId, options.index, focus);
    this.#commit(draft);
    this.#settled('panel-structure', position);
    return instance;
  }

  extractModule(instanceId: string): ExtractedModule | undefined {
    const draft = cloneDockLayout(this.layout);
    const extracted = this.#extractFrom(draft, instanceId);
    if (!extracted) return undefined;
    this.#commit(draft);
    this.#settled('panel-structure', extracted.position);
    return extracted;
  }

  removeModule(instanceId: string): boolean {
    const draft = cloneDockLayout(this.layout);
    const extracted = this.#extractFrom(draft, instanceId);
    if (!extracted) return false;
    delete draft.moduleStates[instanceId];
    this.#commit(draft);
    this.#settled('panel-structure', extracted.position);
    const short = extracted.instance.type.replace(/^korvel\.module\./, '');
    if (TERMINAL_OR_BROWSER.has(short)) this.#host.endModuleInstance(extracted.instance);
    return true;
  }

  async requestRemoveModule(instanceId: string): Promise<boolean> {
    const found = this.findModule(instanceId);
    if (!found) return false;
    const finalize = this.#provider(found.instance.type)?.finalizeCenterTab;
    if (finalize) {
      try {
        if ((await finalize(found.instance)) === false) return false;
      } catch (error) {
        this.#host.log(`Module finalizer failed for "${found.instance.type}"`, error);
        return false;
      }
    }
    return this.removeModule(instanceId);
  }

  adoptModule(instance: ModuleInstance, position: DockPosition, options: { groupId?: string; index?: number } = {}): boolean {
    if (this.isPanelHosted(instance.id) || !this.#allows(instance.type, position)) return false;
    const draft = cloneDockLayout(this.layout);
    this.#insertInto(draft, structuredClone(instance), position, options.groupId, options.index);
    this.#commit(draft);
    this.#settled('panel-structure', position);
    return true;
  }

  moveModule(instanceId: string, position: DockPosition, groupId?: string, index?: number): boolean {
    const found = this.findModule(instanceId);
    if (!found || !this.#allows(found.instance.type, position)) return false;
    const draft = cloneDockLayout(this.layout);
    const extracted = this.#extractFrom(draft, instanceId)!;
    this.#insertInto(draft, extracted.instance, position, groupId, index);
    this.#commit(draft);
    this.#settled('panel-structure', ...new Set([found.position, position]));
    return true;
  }

  #canSplitAt(draft: DockLayout, position: DockPosition, targetGroupId: string): ModuleGroup | undefined {
    const target = draft.panels[position].groups.find((g) => g.id === targetGroupId);
    return target && !target.collapsed && target.modules.length > 0 ? target : undefined;
  }

  #insertNewGroup(
    draft: DockLayout,
    instance: ModuleInstance,
    position: DockPosition,
    target: ModuleGroup,
    placement: SplitPlacement,
  ): string {
    const panel = draft.panels[position];
    const half = (target.size ?? 1) / 2;
    target.size = half;
    const group: ModuleGroup = { id: this.#newGroupId(), modules: [instance], activeModuleId: instance.id, size: half };
    const at = panel.groups.indexOf(target);
    panel.groups.splice(placement === 'before' ? at : at + 1, 0, group);
    panel.arrangement = position === 'bottom' ? 'split-h' : 'split-v';
    panel.collapsed = false;
    return group.id;
  }

  adoptModuleInNewGroup(instance: ModuleInstance, position: DockPosition, targetGroupId: string, placement: SplitPlacement): boolean {
    if (this.isPanelHosted(instance.id) || !this.#allows(instance.type, position)) return false;
    const draft = cloneDockLayout(this.layout);
    const target = this.#canSplitAt(draft, position, targetGroupId);
    if (!target) return false;
    const id = this.#insertNewGroup(draft, structuredClone(instance), position, target, placement);
    this.#commit(draft);
    this.#settled('panel-structure', position, targetGroupId, id);
    return true;
  }

  moveModuleToNewGroup(instanceId: string, position: DockPosition, targetGroupId: string, placement: SplitPlacement): boolean {
    const found = this.findModule(instanceId);
    if (!found || !this.#allows(found.instance.type, position)) return false;
    const draft = cloneDockLayout(this.layout);
    const targetBefore = this.#canSplitAt(draft, position, targetGroupId);
    if (!targetBefore) return false;
    if (found.position === position && found.groupId === targetGroupId && targetBefore.modules.length === 1) return false;
    const extracted = this.#extractFrom(draft, instanceId)!;
    const target = this.#canSplitAt(draft, position, targetGroupId);
    if (!target) return false;
    const id = this.#insertNewGroup(draft, extracted.instance, position, target, placement);
    this.#commit(draft);
    this.#settled('panel-structure', position, targetGroupId, id);
    return true;
  }

  /** Puts an extracted instance back exactly where it was (the arrangement as it was before). */
  restoreExtracted(extracted: ExtractedModule, layoutBefore: unknown): void {
    const before = layoutBefore as DockLayout;
    if (findModuleIn(before, extracted.instance.id) === undefined || this.isPanelHosted(extracted.instance.id)) {
      this.adoptModule(extracted.instance, extracted.position, { groupId: extracted.groupId, index: extracted.index });
      return;
    }
    this.#commit(cloneDockLayout(before));
    this.#settled('panel-structure', extracted.position);
  }

  updateModuleState(instanceId: string, state: unknown): void {
    const draft = cloneDockLayout(this.layout);
    const found = findModuleIn(draft, instanceId);
    if (!found) return;
    found.instance.state = state;
    this.#commit(draft);
  }

  setActiveModule(position: DockPosition, instanceId: string, groupId?: string): void {
    const draft = cloneDockLayout(this.layout);
    const groups = draft.panels[position].groups;
    const group =
      groupId !== undefined ? groups.find((g) => g.id === groupId) : groups.find((g) => g.modules.some((m) => m.id === instanceId));
    if (!group || !group.modules.some((m) => m.id === instanceId) || group.activeModuleId === instanceId) return;
    group.activeModuleId = instanceId;
    this.#commit(draft);
    this.#settled('panel-structure', position, group.id);
  }

  revealModule(
    type: string,
    options: { position?: DockPosition; createIfMissing?: boolean; focus?: boolean; state?: unknown } = {},
  ): ModuleInstance | undefined {
    const found = this.findModulesByType(type);
    const hit = found.find((f) => f.position === options.position) ?? found[0];
    // With `focus` off, the module is found (or added) without being brought forward: its dock stays
    // as it is and its group keeps showing what it shows.
    const focus = options.focus !== false;
    if (hit && !focus) return hit.instance;
    if (hit) {
      const draft = cloneDockLayout(this.layout);
      const panel = draft.panels[hit.position];
      panel.collapsed = false;
      const group = panel.groups.find((g) => g.id === hit.groupId);
      if (group) group.activeModuleId = hit.instance.id;
      this.#commit(draft);
      this.#settled('panel-structure', hit.position);
      return hit.instance;
    }
    if (options.createIfMissing === false) return undefined;
    const provider = this.#provider(type);
    if (!provider) return undefined;
    const allowed = provider.allowedPositions && provider.allowedPositions.length > 0 ? provider.allowedPositions : DOCK_POSITIONS;
    const position: DockPosition =
      options.position ??
      (provider.defaultPosition && provider.defaultPosition !== 'center'
        ? provider.defaultPosition
        : (DOCK_POSITIONS.find((p) => allowed.includes(p)) ?? 'left'));
    return this.#add(position, type, { state: options.state }, focus);
  }

  // ---------------------------------------------------------------------------------------------
  // Dock operations

  #changePanel(position: DockPosition, change: (panel: PanelConfig) => boolean, reason: string, ...ids: string[]): void {
    const draft = cloneDockLayout(this.layout);
    if (!change(draft.panels[position])) return;
    this.#commit(draft);
    this.#settled(reason, position, ...ids);
  }

  togglePanel(position: DockPosition): void {
    this.#changePanel(position, (p) => ((p.collapsed = !p.collapsed), true), 'panel-structure');
  }

  setPanelCollapsed(position: DockPosition, collapsed: boolean): void {
    this.#changePanel(position, (p) => p.collapsed !== collapsed && ((p.collapsed = collapsed), true), 'panel-structure');
  }

  toggleMaximize(position: DockPosition): void {
    this.#changePanel(position, (p) => ((p.maximized = !p.maximized), true), 'panel-structure');
  }

  setPanelSize(position: DockPosition, size: number): void {
    this.#changePanel(position, (p) => ((p.size = size), true), 'panel-resize');
  }

  setPanelArrangement(position: DockPosition, arrangement: PanelArrangement): void {
    this.#changePanel(position, (p) => ((p.arrangement = arrangement), true), 'panel-structure');
  }

  setGroupSize(position: DockPosition, groupId: string, size: number): void {
    this.#changePanel(
      position,
      (p) => {
        const g = p.groups.find((x) => x.id === groupId);
        return !!g && ((g.size = size), true);
      },
      'panel-resize',
      groupId,
    );
  }

  toggleGroupCollapsed(position: DockPosition, groupId: string): void {
    this.#changePanel(
      position,
      (p) => {
        const g = p.groups.find((x) => x.id === groupId);
        return !!g && ((g.collapsed = !g.collapsed), true);
      },
      'panel-structure',
      groupId,
    );
  }

  setGroupCollapsed(position: DockPosition, groupId: string, collapsed: boolean): void {
    this.#changePanel(
      position,
      (p) => {
        const g = p.groups.find((x) => x.id === groupId);
        return !!g && (g.collapsed ?? false) !== collapsed && ((g.collapsed = collapsed), true);
      },
      'panel-structure',
      groupId,
    );
  }
}

// What the window's composition hands the Core. The Core owns its readiness and its start sequence but
// names no feature: the page that starts the window (routes/core-composition.ts) makes the managers
// after the session record, in the order given here, and supplies what the start sequence asks of the
// features and the plugins (the plugins' registration, the code of modules and views, the open
// previews, the help tab). It is registered once, before the first Core is made.
//
// The managers are the Core's own fields (`core.audio`, `core.center`, …): `CoreParts` holds the ones
// of this folder, and the composition adds the features' ones, with their own classes, by augmenting
// `CoreParts` and `CoreTypes` in its one module; the Core merges `CoreParts` into its class.
import type { CommandManager } from '../commands/command-manager.svelte';
import type { EventManager } from '../events/event-manager';
import type { DirectoryHeaderPreferences } from '../folder-store/directory-header-preferences.svelte';
import type { CoreModuleManager } from '../modules/core-modules';
import type { ShortcutManager } from '../shortcuts/shortcut-manager.svelte';
import type { Core } from './core.svelte';
import { registrationSlot } from '$shared/utils/registration-slot';

/** The Core's managers that the composition makes (the features' ones are added by augmentation). */
export interface CoreParts {
  readonly directoryHeaderPreferences: DirectoryHeaderPreferences;
  readonly shortcuts: ShortcutManager;
  readonly commands: CommandManager;
  readonly modules: CoreModuleManager;
  readonly events: EventManager;
}

/**
 * The types the Core's own methods speak in, named by the composition (by augmentation): `tab` and
 * `pane` (a centre tab and an explorer pane), `snapshot` (a stored centre) and `helpDocSet` (a guide of
 * the help).
 */
export interface CoreTypes {}

/** The built-in plugins' registration, as the start sequence calls it. */
export interface CoreBuiltinPlugins {
  registerBuiltinPlugins(): Promise<void>;
  /** The code a switch of view shows at once (views, thumbnails), loaded once the first rows are painted. */
  loadAfterFirstRows(): Promise<void>;
}

/** The community plugins' start, as the start sequence calls it. */
export interface CoreCommunityPlugins {
  /** Starts the reads the community plugins' load needs (while the built-in plugins activate). */
  prepareCommunityPlugins(): void;
  startCommunityPlugins(): Promise<void>;
}

/** The open preview sessions of files, as the Core's file events and page tabs reach them. */
export interface CorePreviewSessions {
  releaseCleanForPath(path: string): unknown;
  relocatePath(oldPath: string, newPath: string): unknown;
  finalizeProviderPath(providerId: string, path: string): Promise<boolean>;
}

export interface CoreComposition {
  /** The managers after the session record, made in this order (each maker may read the ones before it). */
  readonly parts: { readonly [K in keyof CoreParts]: (core: Core) => CoreParts[K] };
  /** The modules of plugin registration, loaded once by the Core (their code runs nothing until called). */
  pluginModules(): Promise<[CoreBuiltinPlugins, CoreCommunityPlugins]>;
  /** Waits for the code of these module types' components where it loads on first use; never rejects. */
  moduleCode(types: readonly string[]): Promise<void>;
  /** The component a view mode draws with, as registered. */
  viewComponent(mode: string): unknown;
  /** The file previews' thumbnail components, as registered. */
  thumbnailComponents(): unknown[];
  readonly previewSessions: CorePreviewSessions;
  /** The page tab preview provider for a subject, when one can show it. */
  pageTabPreviewProvider(subjectPath: string, isDir: boolean): Promise<string | undefined>;
  /** Opens (or focuses) the window's help tab on the user guide, at `slug` or the page it showed last. */
  openHelpTab(core: Core, slug?: string): Promise<CoreTab>;
  setHelpTabSlug(core: Core, tabId: string, slug: string, set?: CoreHelpDocSet): void;
  setHelpTabDocSet(core: Core, tabId: string, set: CoreHelpDocSet): void;
}

type Named<K extends string> = CoreTypes extends { [P in K]: infer T } ? T : never;
/** A centre tab, as the composition names it. */
export type CoreTab = Named<'tab'>;
/** An explorer pane, as the composition names it. */
export type CorePane = Named<'pane'>;
/** A stored centre, as the composition names it. */
export type CoreCenterSnapshot = Named<'snapshot'>;
/** A guide of the help, as the composition names it. */
export type CoreHelpDocSet = Named<'helpDocSet'>;

const slot = registrationSlot<CoreComposition>("The Core was made before the window's composition was registered");

/** Registers the window's composition; the page does it before it makes the Core. */
export const setCoreComposition = slot.set;

/** The registered composition; the Core cannot be made without one. */
export const coreComposition = slot.get;

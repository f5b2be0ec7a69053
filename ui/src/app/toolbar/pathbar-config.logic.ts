// The path bar's layout: the stored custom zone (version 3) and its normalisation, the runtime layout
// (the fixed back, forward, up and breadcrumb items before the zone), the folder picker's fixed layout,
// the two forms of the view-mode control, the sub-toolbar that a path bar command can open below the
// bar, and the middle click of the navigation buttons. Pure functions over plain records.

export interface PathBarCommandConfig {
  customIcon?: string | null;
  customLabel?: string | null;
  customTooltip?: string | null;
  showLabel?: boolean;
  showArrow?: boolean;
}

export type PathBarItemEntry =
  | { type: 'command'; commandId: string; config?: PathBarCommandConfig; alternate?: string }
  | { type: 'separator' }
  | { type: 'spacer' }
  | { type: 'breadcrumb' }
  | { type: 'customDropdown'; groupId: string }
  | { type: 'builtinButtonGroup'; preset: string; alternate?: string };

export interface CustomDropdownGroup {
  id: string;
  type: 'dropdown';
  label: string;
  icon: string;
  commands: string[];
  showLabel?: boolean;
}

export interface PathBarConfigV3 {
  version: 3;
  items: PathBarItemEntry[];
  customGroups: CustomDropdownGroup[];
}

/** The runtime shape: the fixed leading items followed by the stored zone. */
export interface PathBarConfigV2 {
  version: 2;
  items: PathBarItemEntry[];
  customGroups: CustomDropdownGroup[];
}

export const NAV_BACK = 'core.nav.back';
export const NAV_FORWARD = 'core.nav.forward';
export const NAV_UP = 'core.nav.up';
export const NAV_REFRESH = 'core.nav.refresh';
export const VIEW_MODE_COMMAND = 'core.view.mode';
export const VIEW_MODE_PRESET = 'viewMode';

export const PATH_BAR_FIXTURE_COMMANDS: readonly string[] = [NAV_BACK, NAV_FORWARD, NAV_UP];
export const RETIRED_TOOLBAR_COMMANDS: readonly string[] = [
  'core.toolbar.settings',
  'core.view.sortFilter',
  'core.view.propertyConfiguration',
  'core.layout.single',
  'core.layout.splitVertical',
  'core.layout.splitHorizontal',
  'core.layout.quad',
];
export const FIXED_SHELL_COMMANDS: readonly string[] = [
  'core.panel.left.toggle',
  'core.panel.right.toggle',
  'core.panel.bottom.toggle',
  'core.settings.open',
];

/** Commands that never stand in the custom zone (and are not offered by the settings palette). */
export function isExcludedPathBarCommand(id: string): boolean {
  return PATH_BAR_FIXTURE_COMMANDS.includes(id) || RETIRED_TOOLBAR_COMMANDS.includes(id) || FIXED_SHELL_COMMANDS.includes(id);
}

export const PATH_BAR_FIXTURE_ITEMS: readonly PathBarItemEntry[] = [
  { type: 'command', commandId: NAV_BACK },
  { type: 'command', commandId: NAV_FORWARD },
  { type: 'command', commandId: NAV_UP },
  { type: 'breadcrumb' },
];

export const PICKER_PATHBAR_CONFIG_V2: PathBarConfigV2 = {
  version: 2,
  items: [
    { type: 'command', commandId: NAV_BACK },
    { type: 'command', commandId: NAV_FORWARD },
    { type: 'command', commandId: NAV_UP },
    { type: 'command', commandId: NAV_REFRESH },
    { type: 'breadcrumb' },
  ],
  customGroups: [],
};

export function defaultPathBarConfigV3(): PathBarConfigV3 {
  return { version: 3, items: [], customGroups: [] };
}
export const DEFAULT_PATHBAR_CONFIG_V3: Readonly<PathBarConfigV3> = Object.freeze(defaultPathBarConfigV3());

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';

function copyConfig(raw: unknown): PathBarCommandConfig | undefined {
  if (!isObject(raw)) return undefined;
  const out: PathBarCommandConfig = {};
  for (const key of ['customIcon', 'customLabel', 'customTooltip'] as const) {
    const v = raw[key];
    if (isText(v) || v === null) out[key] = v;
  }
  for (const key of ['showLabel', 'showArrow'] as const) {
    if (typeof raw[key] === 'boolean') out[key] = raw[key] as boolean;
  }
  return out;
}

function readGroup(raw: unknown): CustomDropdownGroup | null {
  if (!isObject(raw) || raw.type !== 'dropdown' || !isText(raw.id)) return null;
  return {
    id: raw.id,
    type: 'dropdown',
    label: isText(raw.label) ? raw.label : '',
    icon: isText(raw.icon) ? raw.icon : '',
    commands: Array.isArray(raw.commands) ? raw.commands.filter(isText) : [],
    ...(typeof raw.showLabel === 'boolean' ? { showLabel: raw.showLabel } : {}),
  };
}

/**
 * The stored value as a clean layout: anything but a version 3 object gives the empty default.
 * `keepEmptyGroups` is for the settings editor, where a dropdown just made has no commands yet and
 * must not vanish before the user fills it (the bar itself leaves such a dropdown out).
 */
export function parsePathBarConfigV3(raw: unknown, options: { keepEmptyGroups?: boolean } = {}): PathBarConfigV3 {
  if (!isObject(raw) || raw.version !== 3) return defaultPathBarConfigV3();
  const groups = new Map<string, CustomDropdownGroup>();
  for (const g of Array.isArray(raw.customGroups) ? raw.customGroups : []) {
    const group = readGroup(g);
    if (group && !groups.has(group.id)) groups.set(group.id, group);
  }
  const placed = new Set<string>();
  const keep = (id: string) => !isExcludedPathBarCommand(id) && !placed.has(id);
  const items: PathBarItemEntry[] = [];
  const keptGroups: CustomDropdownGroup[] = [];
  for (const entry of Array.isArray(raw.items) ? raw.items : []) {
    if (!isObject(entry)) continue;
    switch (entry.type) {
      case 'command': {
        if (!isText(entry.commandId) || !keep(entry.commandId)) break;
        placed.add(entry.commandId);
        const config = copyConfig(entry.config);
        items.push({
          type: 'command',
          commandId: entry.commandId,
          ...(config ? { config } : {}),
          ...(isText(entry.alternate) ? { alternate: entry.alternate } : {}),
        });
        break;
      }
      case 'customDropdown': {
        const group = isText(entry.groupId) ? groups.get(entry.groupId) : undefined;
        if (!group || keptGroups.some((g) => g.id === group.id)) break;
        const commands: string[] = [];
        for (const id of group.commands) {
          if (!keep(id)) continue;
          placed.add(id);
          commands.push(id);
        }
        if (commands.length === 0 && !options.keepEmptyGroups) break;
        keptGroups.push({ ...group, commands });
        items.push({ type: 'customDropdown', groupId: group.id });
        break;
      }
      case 'separator':
      case 'spacer':
        items.push({ type: entry.type });
        break;
      case 'builtinButtonGroup':
        if (entry.preset !== VIEW_MODE_PRESET || placed.has(VIEW_MODE_COMMAND)) break;
        placed.add(VIEW_MODE_COMMAND);
        items.push({
          type: 'builtinButtonGroup',
          preset: VIEW_MODE_PRESET,
          ...(isText(entry.alternate) ? { alternate: entry.alternate } : {}),
        });
        break;
      default:
        break;
    }
  }
  return { version: 3, items, customGroups: keptGroups };
}

/** The leading fixed items followed by the stored zone. */
export function buildRuntimePathBarConfig(stored: PathBarConfigV3): PathBarConfigV2 {
  return {
    version: 2,
    items: [...PATH_BAR_FIXTURE_ITEMS.map((i) => ({ ...i })), ...stored.items],
    customGroups: stored.customGroups,
  };
}

/** Position of a runtime item in the stored zone, or -1 for the fixed items (and the picker). */
export function storedIndexOf(runtimeIndex: number, picker: boolean): number {
  if (picker) return -1;
  const i = runtimeIndex - PATH_BAR_FIXTURE_ITEMS.length;
  return i >= 0 ? i : -1;
}

/** Removes the entry at an index; a custom dropdown takes its group with it. */
export function removePathBarItem(config: PathBarConfigV3, index: number): PathBarConfigV3 {
  if (index < 0 || index >= config.items.length) return config;
  const items = config.items.filter((_, i) => i !== index);
  return { version: 3, items, customGroups: dropUnreferencedGroups(items, config.customGroups) };
}

export function dropUnreferencedGroups(items: readonly PathBarItemEntry[], groups: readonly CustomDropdownGroup[]): CustomDropdownGroup[] {
  const used = new Set(items.filter((i) => i.type === 'customDropdown').map((i) => (i as { groupId: string }).groupId));
  return groups.filter((g) => used.has(g.id));
}

// --- the two forms of the view-mode control --------------------------------------------------------

export const commandCanonicalKey = (id: string): string => `command:${id}`;
export const builtinCanonicalKey = (preset: string): string => `builtin:${preset}`;
const VIEW_MODE_COMMAND_KEY = commandCanonicalKey(VIEW_MODE_COMMAND);
const VIEW_MODE_GROUP_KEY = builtinCanonicalKey(VIEW_MODE_PRESET);
const PARTNER: Record<string, string> = { [VIEW_MODE_COMMAND_KEY]: VIEW_MODE_GROUP_KEY, [VIEW_MODE_GROUP_KEY]: VIEW_MODE_COMMAND_KEY };

export function createViewModeCommandEntry(): PathBarItemEntry {
  return { type: 'command', commandId: VIEW_MODE_COMMAND, alternate: VIEW_MODE_GROUP_KEY, config: { showLabel: false } };
}
export function createViewModeGroupEntry(): PathBarItemEntry {
  return { type: 'builtinButtonGroup', preset: VIEW_MODE_PRESET, alternate: VIEW_MODE_COMMAND_KEY };
}

function ownKey(entry: PathBarItemEntry): string | null {
  if (entry.type === 'command') return commandCanonicalKey(entry.commandId);
  if (entry.type === 'builtinButtonGroup') return builtinCanonicalKey(entry.preset);
  return null;
}

/** The alternate form of the entry at an index, as its canonical key, or null. */
export function resolvePathBarAlternateKey(
  entry: PathBarItemEntry | undefined,
  _items?: readonly PathBarItemEntry[],
  _index?: number,
): string | null {
  if (!entry) return null;
  const named = 'alternate' in entry ? entry.alternate : undefined;
  if (named !== undefined) return named in PARTNER ? named : null;
  const own = ownKey(entry);
  return own ? (PARTNER[own] ?? null) : null;
}

export function getShowAsAlternateLabel(key: string): string {
  return key === VIEW_MODE_GROUP_KEY ? 'group' : key === VIEW_MODE_COMMAND_KEY ? 'dropdown' : key;
}

export function swapPathBarItemsAtAlternate(config: PathBarConfigV3, index: number): PathBarConfigV3 | null {
  const entry = config.items[index];
  const key = resolvePathBarAlternateKey(entry, config.items, index);
  if (!entry || !key) return null;
  const next = key === VIEW_MODE_GROUP_KEY ? createViewModeGroupEntry() : createViewModeCommandEntry();
  const items = config.items.map((e, i) => (i === index ? next : e));
  return { version: 3, items, customGroups: config.customGroups };
}

/** Menu rows with the "Show as …" row put just before the last separator (at the end without one). */
export function withAlternateMenuItems<T extends { type?: string }>(
  baseItems: readonly T[],
  alternateKey: string | null,
  onSwap: () => void,
): Array<T | { type: 'action'; id: string; label: string; action: () => void }> {
  const rows: Array<T | { type: 'action'; id: string; label: string; action: () => void }> = [...baseItems];
  if (!alternateKey) return rows;
  const row = {
    type: 'action' as const,
    id: 'show-as-alternate',
    label: `Show as ${getShowAsAlternateLabel(alternateKey)}`,
    action: onSwap,
  };
  let last = -1;
  rows.forEach((r, i) => {
    if (r.type === 'separator') last = i;
  });
  if (last < 0) rows.push(row);
  else rows.splice(last, 0, row);
  return rows;
}

// --- labels of the settings editor --------------------------------------------------------------------

export function resolveToolbarItemLabel(customLabel: string | null | undefined, defaultLabel: string): string {
  const t = typeof customLabel === 'string' ? customLabel.trim() : '';
  return t || defaultLabel;
}
export function normalizeCustomLabel(value: string, defaultLabel: string): string | null {
  const t = value.trim();
  return !t || t === defaultLabel ? null : t;
}
export function pathBarLayoutShowsLabel(entry: PathBarItemEntry): boolean | undefined {
  return entry.type === 'command' ? entry.config?.showLabel : true;
}

// --- the sub-toolbar below the bar ------------------------------------------------------------------------

const RETIRED_SUB_TOOLBARS = ['core.view.sortFilter', 'core.view.filterSortGroup', 'core.search', 'core.view.filter', 'core.view.sort'];

export function isPathBarSubToolbarAvailable(id: string, stored: PathBarConfigV3): boolean {
  if (id === 'core.search' || id.startsWith('custom:')) return false;
  return stored.items.some((i) => i.type === 'command' && i.commandId === id);
}

export interface PathBarSubToolbarState {
  id: string | null;
  touched: boolean;
}

export function resolvePersistedPathBarSubToolbar(value: unknown, stored: PathBarConfigV3): PathBarSubToolbarState {
  if (value === undefined) return { id: null, touched: false };
  if (typeof value === 'string' && !RETIRED_SUB_TOOLBARS.includes(value) && isPathBarSubToolbarAvailable(value, stored)) {
    return { id: value, touched: true };
  }
  return { id: null, touched: true };
}

/** The snapshot field: absent when untouched, else the open id or null. */
export function pathBarSubToolbarSnapshotField(id: string | null, touched: boolean): { activeSubToolbarId?: string | null } {
  return touched ? { activeSubToolbarId: id } : {};
}

// --- middle click on the navigation buttons ----------------------------------------------------------------

export interface MiddleClickNavigation {
  currentPath: string;
  history: readonly string[];
  historyIndex: number;
  canUp: boolean;
}

/** The folder a middle click on a command opens in a new tab: back's previous entry, up's parent; else none. */
export function pathBarCommandMiddleClickTarget(
  commandId: string,
  nav: MiddleClickNavigation,
  parentOf: (path: string) => string,
): string | null {
  if (commandId === NAV_BACK) return nav.historyIndex > 0 ? (nav.history[nav.historyIndex - 1] ?? null) : null;
  if (commandId === NAV_UP) return nav.canUp && nav.currentPath ? parentOf(nav.currentPath) : null;
  return null;
}

// The Details view's own options (settings of its plugin) and the rows it offers in the Configure view
// panel: row density and the calculation row of the pane, then the four look options.
import type { PluginSettingsSchema } from '$plugins/host/settings.svelte';

export const DETAILS_PLUGIN_ID = 'korvel.view.details';

export interface DetailsViewOptions {
  alternateRowBackground: boolean;
  showColoredGroupBackgrounds: boolean;
  showColumnBorders: boolean;
  showRowBorders: boolean;
}

export const DETAILS_OPTION_DEFAULTS: DetailsViewOptions = {
  alternateRowBackground: true,
  showColoredGroupBackgrounds: false,
  showColumnBorders: false,
  showRowBorders: false,
};

export const DETAILS_SETTINGS: PluginSettingsSchema = {
  title: 'Details View',
  fields: [
    {
      key: 'alternateRowBackground',
      type: 'boolean',
      default: true,
      label: 'Alternating background',
      description: 'Apply alternating background colors to rows for better readability.',
    },
    {
      key: 'showColoredGroupBackgrounds',
      type: 'boolean',
      default: false,
      label: 'Colored groups',
      description: 'Use colored backgrounds and indicators when grouping files.',
    },
    {
      key: 'showColumnBorders',
      type: 'boolean',
      default: false,
      label: 'Show column borders',
      description: 'Show vertical dividers between name and property columns on file rows.',
    },
    {
      key: 'showRowBorders',
      type: 'boolean',
      default: false,
      label: 'Show row borders',
      description: 'Show horizontal dividers between file rows in the listing body.',
    },
  ],
};

type OptionKey = keyof DetailsViewOptions;
const KEYS = Object.keys(DETAILS_OPTION_DEFAULTS) as OptionKey[];

/**
 * Each option from the active saved view's override, else the stored plugin setting, else the
 * built-in default. Values of the wrong type are skipped.
 */
export function resolveDetailsOptions(
  stored: Readonly<Record<string, unknown>> | undefined,
  override?: Readonly<Record<string, unknown>> | null,
): DetailsViewOptions {
  const out = { ...DETAILS_OPTION_DEFAULTS };
  for (const key of KEYS) {
    const o = override?.[key];
    const s = stored?.[key];
    if (typeof o === 'boolean') out[key] = o;
    else if (typeof s === 'boolean') out[key] = s;
  }
  return out;
}

/** What the configuration rows change: the pane's density and calculation row, and the plugin settings. */
export interface DetailsConfigurationTarget {
  view: { compactRows: boolean };
  columns: { calculationRowVisible: boolean; setCalculationRowVisible(visible: boolean): void };
}

export interface DetailsSettingsApi {
  getAll(): Readonly<Record<string, unknown>>;
  set(key: string, value: unknown): Promise<void>;
}

export type DetailsConfigurationItem =
  | { type: 'boolean'; id: string; label: string; value: boolean; preventClose: true; onchange(value: boolean): void }
  | { type: 'separator' };

const OPTION_ROWS: Array<{ id: string; key: OptionKey }> = [
  { id: 'alternate-row-background', key: 'alternateRowBackground' },
  { id: 'show-colored-group-backgrounds', key: 'showColoredGroupBackgrounds' },
  { id: 'show-column-borders', key: 'showColumnBorders' },
  { id: 'show-row-borders', key: 'showRowBorders' },
];

/** The rows of the Configure view panel, all switches that leave the menu open. */
export function detailsConfigurationItems(
  pane: DetailsConfigurationTarget,
  api: { settings?: DetailsSettingsApi } | undefined,
): DetailsConfigurationItem[] {
  const settings = api?.settings;
  const options = resolveDetailsOptions(settings?.getAll());
  const labels = new Map(DETAILS_SETTINGS.fields.map((f) => [f.key, f.label]));
  return [
    {
      type: 'boolean',
      id: 'compact-rows',
      label: 'Compact rows',
      value: pane.view.compactRows,
      preventClose: true,
      onchange: (v) => (pane.view.compactRows = v),
    },
    {
      type: 'boolean',
      id: 'calculation-row',
      label: 'Calculation row',
      value: pane.columns.calculationRowVisible,
      preventClose: true,
      onchange: (v) => pane.columns.setCalculationRowVisible(v),
    },
    { type: 'separator' },
    ...OPTION_ROWS.map(({ id, key }): DetailsConfigurationItem => ({
      type: 'boolean',
      id,
      label: labels.get(key) ?? key,
      value: options[key],
      preventClose: true,
      onchange: (v) => void settings?.set(key, v).catch((error) => console.error(`The Details option ${key} could not be stored`, error)),
    })),
  ];
}

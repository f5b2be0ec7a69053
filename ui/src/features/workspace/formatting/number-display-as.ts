// "Display as" formats of number values: the presets with their affixes, the user's custom affix,
// the parts and text of a formatted number, and the menu that picks a format.
import type { MenuItem } from 'ostrelan-ui';

export type NumberDisplayAsCategory = 'currency' | 'length' | 'mass' | 'volume' | 'temperature' | 'rate' | 'computing';
export type AffixSpacing = 'attached' | 'spaced';

export interface NumberDisplayAsOption {
  id: string;
  label: string;
  category: NumberDisplayAsCategory;
  prefix?: string;
  suffix?: string;
  /** Prefixes are attached unless marked "spaced"; suffixes spaced unless marked "attached". */
  spacing?: AffixSpacing;
}

export interface CustomNumberAffix {
  prefix?: string;
  suffix?: string;
  prefixSpacing?: AffixSpacing;
  suffixSpacing?: AffixSpacing;
}

export interface NumberFormatConfig {
  displayAs?: string | null;
  customNumberAffix?: CustomNumberAffix | null;
}

export interface ResolvedNumberAffix {
  prefix: string;
  suffix: string;
  prefixSpaced: boolean;
  suffixSpaced: boolean;
}

export interface NumberPresentationParts extends ResolvedNumberAffix {
  sign: '-' | '';
  magnitude: string;
}

export const NUMBER_CUSTOM_DISPLAY_AS_ID = 'number-custom';

type Row = [string, string, string, AffixSpacing?];
const CATEGORY_ROWS: Array<[NumberDisplayAsCategory, 'prefix' | 'suffix', Row[]]> = [
  [
    'currency',
    'prefix',
    [
      ['usd', 'US Dollar', '$'],
      ['eur', 'Euro', '€'],
      ['gbp', 'British Pound', '£'],
      ['jpy', 'Japanese Yen', '¥'],
      ['cny', 'Chinese Yuan', 'CN¥'],
      ['inr', 'Indian Rupee', '₹'],
      ['krw', 'South Korean Won', '₩'],
      ['cad', 'Canadian Dollar', 'CA$'],
      ['aud', 'Australian Dollar', 'A$'],
      ['chf', 'Swiss Franc', 'CHF', 'spaced'],
      ['brl', 'Brazilian Real', 'R$'],
      ['btc', 'Bitcoin', '₿'],
    ],
  ],
  [
    'length',
    'suffix',
    [
      ['mm', 'Millimeters', 'mm'],
      ['cm', 'Centimeters', 'cm'],
      ['m', 'Meters', 'm'],
      ['km', 'Kilometers', 'km'],
      ['in', 'Inches', 'in'],
      ['ft', 'Feet', 'ft'],
      ['yd', 'Yards', 'yd'],
      ['mi', 'Miles', 'mi'],
    ],
  ],
  [
    'mass',
    'suffix',
    [
      ['mg', 'Milligrams', 'mg'],
      ['g', 'Grams', 'g'],
      ['kg', 'Kilograms', 'kg'],
      ['oz', 'Ounces', 'oz'],
      ['lb', 'Pounds', 'lb'],
      ['st', 'Stone', 'st'],
      ['t', 'Tonnes', 't'],
    ],
  ],
  [
    'volume',
    'suffix',
    [
      ['ml', 'Milliliters', 'mL'],
      ['l', 'Liters', 'L'],
      ['fl-oz', 'Fluid ounces', 'fl oz'],
      ['cup', 'Cups', 'cup'],
      ['pt', 'Pints', 'pt'],
      ['qt', 'Quarts', 'qt'],
      ['gal', 'Gallons', 'gal'],
    ],
  ],
  [
    'temperature',
    'suffix',
    [
      ['c', 'Celsius', '°C'],
      ['f', 'Fahrenheit', '°F'],
      ['k', 'Kelvin', 'K'],
    ],
  ],
  [
    'rate',
    'suffix',
    [
      ['percent', 'Percent', '%', 'attached'],
      ['permille', 'Per mille', '‰', 'attached'],
      ['basis-points', 'Basis points', 'bps'],
      ['second', 'Per second', '/s'],
      ['minute', 'Per minute', '/min'],
      ['hour', 'Per hour', '/hr'],
      ['day', 'Per day', '/day'],
      ['week', 'Per week', '/wk'],
      ['month', 'Per month', '/mo'],
      ['year', 'Per year', '/yr'],
      ['rpm', 'Revolutions per minute', 'RPM'],
      ['bpm', 'Beats per minute', 'BPM'],
    ],
  ],
  [
    'computing',
    'suffix',
    [
      ['b', 'Bytes', 'B'],
      ['kb', 'Kilobytes', 'KB'],
      ['mb', 'Megabytes', 'MB'],
      ['gb', 'Gigabytes', 'GB'],
      ['tb', 'Terabytes', 'TB'],
      ['bps', 'Bits per second', 'bps'],
      ['kbps', 'Kilobits per second', 'Kbps'],
      ['mbps', 'Megabits per second', 'Mbps'],
      ['gbps', 'Gigabits per second', 'Gbps'],
      ['hz', 'Hertz', 'Hz'],
      ['khz', 'Kilohertz', 'kHz'],
      ['mhz', 'Megahertz', 'MHz'],
      ['ghz', 'Gigahertz', 'GHz'],
    ],
  ],
];

export const NUMBER_DISPLAY_AS_OPTIONS: readonly NumberDisplayAsOption[] = CATEGORY_ROWS.flatMap(([category, side, rows]) =>
  rows.map(([suffix, label, affix, spacing]) => ({
    id: `number-${category}-${suffix}`,
    label,
    category,
    [side]: affix,
    ...(spacing ? { spacing } : {}),
  })),
);

const BY_ID = new Map(NUMBER_DISPLAY_AS_OPTIONS.map((o) => [o.id, o]));

export function numberDisplayAsOption(id: string | null | undefined): NumberDisplayAsOption | undefined {
  return typeof id === 'string' ? BY_ID.get(id) : undefined;
}

export function numberDisplayAsLabel(config: NumberFormatConfig | null | undefined): string {
  const id = config?.displayAs;
  if (id === NUMBER_CUSTOM_DISPLAY_AS_ID) return 'Custom';
  return numberDisplayAsOption(id)?.label ?? 'Number';
}

const MAX_AFFIX_CODE_POINTS = 16;
const UNSAFE_AFFIX = /[\p{Cc}\p{Cf}\u2028\u2029]/u;

function cleanAffix(value: unknown): string | undefined | null {
  if (typeof value !== 'string') return undefined;
  const t = value.trim();
  if (t === '') return undefined;
  if (UNSAFE_AFFIX.test(t) || [...t].length > MAX_AFFIX_CODE_POINTS) return null;
  return t;
}

/** The user's affix made safe to show, or nothing (both parts empty, a control or format character, over 16 code points). */
export function normalizeCustomNumberAffix(input: unknown): ResolvedNumberAffix | undefined {
  if (typeof input !== 'object' || input === null) return undefined;
  const raw = input as Record<string, unknown>;
  const prefix = cleanAffix(raw.prefix);
  const suffix = cleanAffix(raw.suffix);
  if (prefix === null || suffix === null) return undefined;
  if (prefix === undefined && suffix === undefined) return undefined;
  return {
    prefix: prefix ?? '',
    suffix: suffix ?? '',
    prefixSpaced: raw.prefixSpacing === 'spaced',
    suffixSpaced: raw.suffixSpacing !== 'attached',
  };
}

export function resolveNumberAffix(config: NumberFormatConfig | null | undefined): ResolvedNumberAffix | undefined {
  const id = config?.displayAs;
  if (!id) return undefined;
  if (id === NUMBER_CUSTOM_DISPLAY_AS_ID) return normalizeCustomNumberAffix(config?.customNumberAffix);
  const preset = numberDisplayAsOption(id);
  if (!preset) return undefined;
  return {
    prefix: preset.prefix ?? '',
    suffix: preset.suffix ?? '',
    prefixSpaced: !!preset.prefix && preset.spacing === 'spaced',
    suffixSpaced: !!preset.suffix && preset.spacing !== 'attached',
  };
}

const NO_AFFIX: ResolvedNumberAffix = { prefix: '', suffix: '', prefixSpaced: false, suffixSpaced: false };

export function numberPresentationParts(value: number, config: NumberFormatConfig | null | undefined): NumberPresentationParts {
  const affix = resolveNumberAffix(config) ?? NO_AFFIX;
  const negative = value < 0 || Object.is(value, -0);
  return { sign: negative && value !== 0 ? '-' : '', magnitude: String(Math.abs(value)), ...affix };
}

/** Sign, prefix, magnitude, suffix: -5 as US Dollar is -$5, 10 as Swiss Franc is CHF 10. */
export function formatNumberWithAffix(value: number | null | undefined, config: NumberFormatConfig | null | undefined): string {
  if (value === null || value === undefined || typeof value !== 'number' || !Number.isFinite(value)) return '';
  const p = numberPresentationParts(value, config);
  return `${p.sign}${p.prefix}${p.prefixSpaced && p.prefix ? ' ' : ''}${p.magnitude}${p.suffixSpaced && p.suffix ? ' ' : ''}${p.suffix}`;
}

/** The formatted text when an affix applies, else the number itself (plain numbers keep numeric sorting). */
export function numberDisplayValue(value: number, config: NumberFormatConfig | null | undefined): number | string {
  if (!Number.isFinite(value) || !resolveNumberAffix(config)) return value;
  return formatNumberWithAffix(value, config);
}

interface PropertyLike {
  type?: string;
  config?: { rollupOutputType?: string; formula?: { outputType?: { kind?: string } } } | null;
}

/** Number properties, Rollups giving numbers and Formulas giving numbers. */
export function propertySupportsNumberDisplayAs(property: PropertyLike | null | undefined): boolean {
  if (!property) return false;
  if (property.type === 'number') return true;
  if (property.type === 'rollup') return property.config?.rollupOutputType === 'number';
  if (property.type === 'formula') return property.config?.formula?.outputType?.kind === 'number';
  return false;
}

export function columnSupportsNumberDisplayAs(
  column: { propertyType?: string; propertyConfig?: Record<string, unknown> } | null | undefined,
): boolean {
  if (!column) return false;
  return propertySupportsNumberDisplayAs({ type: column.propertyType, config: column.propertyConfig as PropertyLike['config'] });
}

const MENU_SAMPLE = 123.45;

export interface NumberDisplayAsMenuOptions {
  /** The chosen preset id, or null for the plain number. */
  onSelect: (id: string | null) => void | Promise<void>;
  customItem: MenuItem;
}

export function buildNumberDisplayAsMenuItems(
  config: NumberFormatConfig | null | undefined,
  options: NumberDisplayAsMenuOptions,
): MenuItem[] {
  const stored = config?.displayAs ?? null;
  const presets = (category: NumberDisplayAsCategory): MenuItem[] =>
    NUMBER_DISPLAY_AS_OPTIONS.filter((o) => o.category === category).map((o) => ({
      id: `display-as-${o.id}`,
      label: formatNumberWithAffix(MENU_SAMPLE, { displayAs: o.id }),
      description: o.label,
      selected: stored === o.id,
      action: () => options.onSelect(o.id),
    }));
  const submenu = (id: string, label: string, items: MenuItem[]): MenuItem => ({ type: 'submenu', id, label, items });
  return [
    { id: 'display-as-number', label: 'Number', selected: !stored, action: () => options.onSelect(null) },
    submenu('display-as-currencies', 'Currencies', presets('currency')),
    submenu('display-as-measurements', 'Measurements', [
      submenu('display-as-length', 'Length', presets('length')),
      submenu('display-as-mass', 'Mass', presets('mass')),
      submenu('display-as-volume', 'Volume', presets('volume')),
      submenu('display-as-temperature', 'Temperature', presets('temperature')),
    ]),
    submenu('display-as-rates', 'Rates', presets('rate')),
    submenu('display-as-computing', 'Computing', presets('computing')),
    { type: 'separator' },
    options.customItem,
  ];
}

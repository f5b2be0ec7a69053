/** The control size scale shared by buttons, inputs, selects and tabs (heights include the border). */
export type ControlSize = 'xs' | 'sm' | 'md' | 'lg';

export interface ControlSizeRow {
  height: number;
  paddingX: number;
  iconPadding: { left: number; right: number };
  /** Text size in pixels; null inherits the surrounding size. */
  text: number | null;
  icon: number;
  gap: number;
}

export const controlSizes: Readonly<Record<ControlSize, ControlSizeRow>> = Object.freeze({
  xs: { height: 16, paddingX: 6, iconPadding: { left: 4, right: 8 }, text: 11, icon: 12, gap: 4 },
  sm: { height: 22, paddingX: 6, iconPadding: { left: 4, right: 8 }, text: 12, icon: 14, gap: 4 },
  md: { height: 28, paddingX: 8, iconPadding: { left: 8, right: 10 }, text: 14, icon: 16, gap: 8 },
  lg: { height: 32, paddingX: 10, iconPadding: { left: 8, right: 12 }, text: null, icon: 20, gap: 8 },
});

export function controlIconSize(size: ControlSize): number {
  return controlSizes[size].icon;
}

const fontSize = (row: ControlSizeRow) => (row.text === null ? 'font-size: inherit;' : `font-size: ${row.text}px;`);

/** Inline style of a button's box: height, padding, gap and text size of its scale row. */
export function buttonSizing(size: ControlSize, iconOnly: boolean, hasIcon: boolean): string {
  const row = controlSizes[size];
  const padding = iconOnly
    ? `width: ${row.height}px; padding: 0;`
    : hasIcon
      ? `padding: 0 ${row.iconPadding.right}px 0 ${row.iconPadding.left}px;`
      : `padding: 0 ${row.paddingX}px;`;
  return `box-sizing: border-box; height: ${row.height}px; gap: ${row.gap}px; ${padding} ${fontSize(row)}`;
}

/** The square menu segment of a split button. */
export function chevronBox(size: ControlSize): string {
  const row = controlSizes[size];
  return `box-sizing: border-box; width: ${row.height}px; height: ${row.height}px; flex-shrink: 0; padding: 0;`;
}

/** Single-line inputs, select triggers and tab triggers. */
export function controlShell(size: ControlSize): string {
  const row = controlSizes[size];
  return `box-sizing: border-box; height: ${row.height}px; padding: 0 ${row.paddingX}px; ${fontSize(row)}`;
}

/** Multi-line inputs: no fixed height. */
export function multilineSizing(size: ControlSize): string {
  const row = controlSizes[size];
  const py = size === 'sm' || size === 'xs' ? 4 : size === 'lg' ? 8 : 6;
  return `box-sizing: border-box; padding: ${py}px ${row.paddingX}px; ${fontSize(row)}`;
}

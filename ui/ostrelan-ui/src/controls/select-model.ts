import type { Snippet } from 'svelte';

export interface SelectOption {
  value: string;
  label: string;
  description?: string;
  icon?: string;
  disabled?: boolean;
  custom?: { render: Snippet<[SelectOption, boolean]>; selectable?: boolean };
}

export interface SelectGroup {
  label: string;
  options: SelectOption[];
}

export type SelectEntry = SelectOption | SelectGroup;

export type SelectRow = { kind: 'heading'; label: string; first: boolean } | { kind: 'option'; option: SelectOption; index: number };

function isGroup(entry: SelectEntry): entry is SelectGroup {
  return Array.isArray((entry as SelectGroup).options);
}

/** The rows of a select list: group headings and options, options numbered in display order. */
export function selectRows(entries: readonly SelectEntry[]): { rows: SelectRow[]; options: SelectOption[] } {
  const rows: SelectRow[] = [];
  const options: SelectOption[] = [];
  let headings = 0;
  for (const entry of entries) {
    if (isGroup(entry)) {
      rows.push({ kind: 'heading', label: entry.label, first: headings === 0 && rows.length === 0 });
      headings++;
      for (const option of entry.options) {
        rows.push({ kind: 'option', option, index: options.length });
        options.push(option);
      }
    } else {
      rows.push({ kind: 'option', option: entry, index: options.length });
      options.push(entry);
    }
  }
  return { rows, options };
}

export function canChoose(option: SelectOption | undefined): boolean {
  return !!option && !option.disabled && (option.custom ? option.custom.selectable !== false : true);
}

/** Where the list goes: below the trigger, above when it would pass the bottom, kept inside the window. */
export function selectListPosition(
  trigger: { top: number; bottom: number; left: number; right: number },
  list: { width: number; height: number },
  position: 'left' | 'right',
  viewport: { width: number; height: number },
): { top: number; left: number } {
  let top = trigger.bottom + 4;
  let left = position === 'right' ? trigger.right - list.width : trigger.left;
  if (top + list.height > viewport.height - 8) top = trigger.top - list.height - 4;
  if (left + list.width > viewport.width - 8) left = viewport.width - list.width - 8;
  left = Math.max(8, left);
  return { top, left };
}

import { getContext, setContext, type Snippet } from 'svelte';

export const COMBOBOX_SEARCH_DEBOUNCE_MS = 200;

export interface ComboboxOption {
  value: string;
  label: string;
  description?: string;
  icon?: string;
  group?: string;
  disabled?: boolean;
}

export type ComboboxValue = string | string[] | null | undefined;

export interface ComboboxOpenOptions {
  options?: ComboboxOption[] | (() => ComboboxOption[]);
  value?: ComboboxValue;
  onchange?: (value: string | string[]) => void;
  multiple?: boolean;
  creatable?: boolean;
  onCreate?: (label: string) => void;
  onSearch?: (query: string) => Promise<ComboboxOption[]>;
  placeholder?: string;
  searchMode?: 'panel' | 'none';
  size?: 'sm' | 'md';
  ariaLabel?: string;
  renderOption?: Snippet<[ComboboxOption, { selected: boolean; active: boolean }]>;
  closeOnSelect?: boolean;
  anchor?: HTMLElement;
  x?: number;
  y?: number;
  side?: 'top' | 'bottom';
  trigger?: unknown;
  onClose?: () => void;
}

export interface ComboboxState {
  options: ComboboxOption[] | (() => ComboboxOption[]);
  value: ComboboxValue;
  onchange?: (value: string | string[]) => void;
  multiple: boolean;
  creatable: boolean;
  onCreate?: (label: string) => void;
  onSearch?: (query: string) => Promise<ComboboxOption[]>;
  placeholder: string;
  searchMode: 'panel' | 'none';
  size: 'sm' | 'md';
  ariaLabel: string;
  renderOption?: ComboboxOpenOptions['renderOption'];
  closeOnSelect: boolean;
  anchor?: HTMLElement;
  x: number;
  y: number;
  side: 'top' | 'bottom';
  trigger: unknown;
  onClose?: () => void;
}

/** One floating searchable list per window, drawn by ComboboxOverlay. */
export class ComboboxManager {
  state = $state<ComboboxState | null>(null);
  query = $state('');
  tick = $state(0);
  #defaults: ComboboxOpenOptions = {};

  get isOpen(): boolean {
    return this.state !== null;
  }

  /** Defaults merged into every later `open`. */
  configure(defaults: ComboboxOpenOptions): void {
    this.#defaults = { ...this.#defaults, ...defaults };
  }

  open(options: ComboboxOpenOptions): void {
    const o = { ...this.#defaults, ...options };
    if (!o.onchange) console.warn('[combobox] open() called without `onchange`; selections will be ignored.');
    const multiple = o.multiple ?? false;
    this.query = '';
    this.state = {
      options: o.options ?? [],
      value: o.value,
      onchange: o.onchange,
      multiple,
      creatable: o.creatable ?? false,
      onCreate: o.onCreate,
      onSearch: o.onSearch,
      placeholder: o.placeholder ?? 'Search…',
      searchMode: o.searchMode ?? 'panel',
      size: o.size ?? 'md',
      ariaLabel: o.ariaLabel ?? 'Combobox',
      renderOption: o.renderOption,
      closeOnSelect: o.closeOnSelect ?? !multiple,
      anchor: o.anchor,
      x: o.x ?? 0,
      y: o.y ?? 0,
      side: o.side ?? 'bottom',
      trigger: o.trigger ?? o.anchor,
      onClose: o.onClose,
    };
  }

  close(): void {
    const current = this.state;
    if (!current) return;
    this.state = null;
    this.query = '';
    current.onClose?.();
  }

  currentOptions(): ComboboxOption[] {
    const s = this.state;
    if (!s) return [];
    return typeof s.options === 'function' ? s.options() : s.options;
  }

  select(value: string): void {
    const s = this.state;
    if (!s) return;
    const option = this.currentOptions().find((o) => o.value === value);
    if (option?.disabled) return;
    if (s.multiple) {
      const list = Array.isArray(s.value) ? [...s.value] : s.value ? [s.value] : [];
      const at = list.indexOf(value);
      if (at >= 0) list.splice(at, 1);
      else list.push(value);
      s.value = list;
      s.onchange?.(list);
      return;
    }
    s.value = value;
    s.onchange?.(value);
    if (s.closeOnSelect) this.close();
  }

  create(label: string): void {
    const s = this.state;
    if (!s) return;
    const trimmed = label.trim();
    if (!trimmed) return;
    s.onCreate?.(trimmed);
    this.query = '';
    if (!s.multiple && s.closeOnSelect) this.close();
  }

  setQuery(text: string): void {
    this.query = text;
  }

  bumpTick(): void {
    this.tick++;
  }
}

const COMBOBOX_KEY = Symbol('kor-combobox');

export function provideCombobox(manager: ComboboxManager = new ComboboxManager()): ComboboxManager {
  setContext(COMBOBOX_KEY, manager);
  return manager;
}

export function useComboboxAPI(): ComboboxManager {
  const manager = getContext<ComboboxManager | undefined>(COMBOBOX_KEY);
  if (!manager) throw new Error('Combobox not initialized. Ensure setupOverlays() is called in the window root.');
  return manager;
}

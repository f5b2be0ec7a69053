/// <reference path="./virtual.d.ts" />
import kit from 'virtual:ostrelan-icons/kit';
import { addCollection, hasCollection } from './registry.svelte';
import type { IconCollection } from './types';

/** The kit's single-colour chrome glyphs (24×24, drawn in the current text colour). */
export const ostrelanMonoCollection: IconCollection = kit.mono;
/** The kit's coloured file and folder glyphs (48×48). */
export const ostrelanColoredCollection: IconCollection = kit.colored;

let monoRegistered = false;
let coloredRegistered = false;

export function registerOstrelanMono(): void {
  if (monoRegistered) return;
  monoRegistered = true;
  if (!hasCollection(kit.mono.prefix)) addCollection(kit.mono);
}

export function registerOstrelanColored(): void {
  if (coloredRegistered) return;
  coloredRegistered = true;
  if (!hasCollection(kit.colored.prefix)) addCollection(kit.colored);
}

export function registerOstrelanIcons(): void {
  registerOstrelanMono();
  registerOstrelanColored();
}

/** The icons the kit's own components draw, by role. */
export const KorIcons = Object.freeze({
  search: 'ostrelan-mono:search',
  refresh: 'ostrelan-mono:refresh',
  loading: 'ostrelan-mono:refresh',
  close: 'mdi:close',
  check: 'ostrelan-mono:check',
  cancel: 'mdi:cancel',
  warning: 'ostrelan-mono:warning',
  expand: 'ostrelan-mono:chevron-down',
  chevronDown: 'ostrelan-mono:chevron-down',
  chevronRight: 'ostrelan-mono:chevron-right',
  chevronLeft: 'ostrelan-mono:chevron-left',
  starFilled: 'ostrelan-mono:star-filled',
  starOutline: 'ostrelan-mono:star',
  starHalf: 'ostrelan-mono:star-half-filled',
  info: 'ostrelan-mono:circle-info',
  add: 'ostrelan-mono:circle-plus',
  sortAsc: 'ostrelan-mono:arrow-up',
  sortDesc: 'ostrelan-mono:arrow-down',
  sortNone: 'ostrelan-mono:sort',
  folder: 'ostrelan-mono:folder',
  document: 'ostrelan-mono:file-outline',
  dragHandle: 'ostrelan-mono:overflow-handle',
  calendar: 'ostrelan-mono:calendar',
  colorPalette: 'carbon:color-palette',
  plus: 'ostrelan-mono:plus-medium',
  edit: 'ostrelan-mono:pencil',
  delete: 'ostrelan-mono:trash',
  link: 'ostrelan-mono:link',
  launch: 'ostrelan-mono:open-external',
  time: 'ostrelan-mono:clock',
} as const);

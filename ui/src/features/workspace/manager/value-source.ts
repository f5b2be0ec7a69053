// The workspace values as the explorer's sorting, grouping and filtering read them: one plain value per
// cell (text, number, instant, boolean, option id or ids), read from the pane's workspace manager.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { WorkspaceCell, WorkspacePropertyInfo, WorkspaceValueSource } from '$features/explorer/views/manager/sort.logic';
import { optionColorCss } from '../formatting/option-colors';
import type { PropertyValue, WorkspaceValueCellState } from '../model/workspace-repository';

interface ManagerLike {
  readonly properties: ReadonlyArray<{
    id: string;
    type: string;
    name?: string;
    displayName?: string;
    icon?: string | null;
    config?: Record<string, unknown> | null;
  }>;
  getPropertyValueState(filePath: string, propertyId: string): WorkspaceValueCellState;
}

type FormulaValue = { kind?: string; value?: unknown; start?: unknown; items?: unknown };

function formulaScalar(v: FormulaValue | null | undefined): unknown {
  if (!v) return null;
  switch (v.kind) {
    case 'boolean':
      return v.value === true;
    case 'number':
      return typeof v.value === 'number' && Number.isFinite(v.value) ? v.value : null;
    case 'text':
      return typeof v.value === 'string' ? v.value : null;
    case 'date':
      return typeof v.start === 'number' ? v.start : null;
    case 'list':
      return Array.isArray(v.items) ? v.items.map((i) => formulaScalar(i as FormulaValue)) : null;
    default:
      return null;
  }
}

/** The plain value of a stored cell, by its property's type. */
export function cellScalar(type: string, value: PropertyValue | null): unknown {
  if (!value) return null;
  switch (type) {
    case 'text':
    case 'url':
      return value.valueText ?? null;
    case 'number':
    case 'rating':
    case 'time':
      return value.valueNumber ?? null;
    case 'date':
    case 'calendar':
      return value.valueDate ?? null;
    case 'boolean':
      return value.valueBoolean ?? null;
    case 'select':
    case 'status':
      // The option id is kept in the text field; a selection list is read too (the native reads take both).
      if (typeof value.valueText === 'string' && value.valueText !== '') return value.valueText;
      return Array.isArray(value.selectedOptions) ? (value.selectedOptions[0] ?? null) : null;
    case 'multi-select':
    case 'tags':
      return Array.isArray(value.selectedOptions) ? value.selectedOptions : null;
    case 'relation':
      return Array.isArray(value.relations) ? value.relations.map((r) => (r as { filename?: string }).filename ?? '') : null;
    case 'rollup':
      return Array.isArray(value.rollupValues)
        ? value.rollupValues.length === 1
          ? value.rollupValues[0]
          : value.rollupValues
        : (value.rollupValues ?? null);
    default:
      return null;
  }
}

function outputKind(p: { type: string; config?: Record<string, unknown> | null }): string | undefined {
  const out = (p.config?.formula as { outputType?: { kind?: string } | string } | undefined)?.outputType ?? p.config?.rollupOutputType;
  return typeof out === 'string' ? out : (out as { kind?: string } | undefined)?.kind;
}

function propertyInfo(p: ManagerLike['properties'][number]): WorkspacePropertyInfo {
  const options = p.config?.options as
    Array<{ id: string; value: string; color?: unknown; icon?: string | null; sortOrder?: number }> | undefined;
  return {
    id: p.id,
    type: p.type,
    name: p.displayName || p.name || p.id,
    ...(p.icon ? { icon: p.icon } : {}),
    ...(outputKind(p) ? { outputKind: outputKind(p) } : {}),
    ...(options
      ? {
          options: options.map((o) => ({
            id: o.id,
            value: o.value,
            color: optionColorCss(o.color),
            icon: o.icon ?? undefined,
            sortOrder: o.sortOrder,
          })),
        }
      : {}),
  };
}

export function workspaceValueSource(manager: ManagerLike): WorkspaceValueSource {
  const find = (id: string) => manager.properties.find((p) => p.id === id);
  return {
    property: (id) => {
      const p = find(id);
      return p ? propertyInfo(p) : undefined;
    },
    properties: () => manager.properties.map(propertyInfo),
    cell: (file: FileEntry, propertyId: string): WorkspaceCell | undefined => {
      const p = find(propertyId);
      if (!p) return undefined;
      const state = manager.getPropertyValueState(file.path, propertyId);
      if (p.type === 'formula') {
        if (state.status === 'loading') return { value: null, state: 'loading' };
        if (state.status === 'error') return { value: null, state: 'error' };
        if (state.status !== 'ready') return undefined;
        const result = state.value?.formulaResult as { status?: string; value?: FormulaValue } | undefined;
        if (!result) return { value: null, state: 'ready' };
        if (result.status === 'pending' || result.status === 'error') return { value: null, state: result.status };
        return { value: formulaScalar(result.value), state: 'ready', stored: state.value as Record<string, unknown> };
      }
      if (state.status !== 'ready' || !state.value) return undefined;
      return { value: cellScalar(p.type, state.value), stored: state.value as Record<string, unknown> };
    },
  };
}

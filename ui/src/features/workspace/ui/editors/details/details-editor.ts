// What every details editor gets and how it writes: the pane (whose workspace manager writes the
// value optimistically and restores it when the write fails), the file, the property and the value.
import type { PropertyValue, WorkspaceValueWriter } from '../../../model/workspace-repository';
import type { PropertyOption } from '../../../global-tags/global-properties';
import type { RelationTarget } from '../../../formatting/relation-targets';
import type { KnownFolder } from '../shared/relation-list-panel.logic';
import type { OptionCatalogManager } from '../shared/option-callbacks';

/** What the details editors use of a pane's workspace manager. */
export interface DetailsEditorManager extends OptionCatalogManager, WorkspaceValueWriter {
  readonly workspaceId: string | null;
  readonly workspacePath: string | null;
  setFileRelations(filePath: string, filename: string, propertyId: string, targets: readonly RelationTarget[]): Promise<boolean>;
  readonly host?: { knownWorkspaces(): readonly KnownFolder[] };
}

export interface DetailsEditorPane {
  readonly id: string;
  readonly workspace?: DetailsEditorManager | null;
  readonly view?: { readonly compactRows?: boolean };
}

export interface DetailsEditorFile {
  path: string;
  name: string;
  is_dir?: boolean;
}

export interface DetailsEditorProperty {
  id: string;
  type: string;
  name?: string;
  displayName?: string;
  config?: Record<string, unknown> | null;
}

export interface DetailsEditorProps {
  pane: DetailsEditorPane;
  file: DetailsEditorFile;
  prop: DetailsEditorProperty;
  propValue: PropertyValue | null | undefined;
  isSelected?: boolean;
  onactivate?: () => void;
  wrap?: boolean;
}

/** The property's display name. */
export const propertyLabel = (prop: DetailsEditorProperty): string => prop.displayName || prop.name || prop.id;

/** The options of a property's configuration. */
export function propertyOptions(prop: DetailsEditorProperty): PropertyOption[] {
  const list = prop.config?.options;
  return Array.isArray(list) ? (list.filter((o) => o && typeof (o as PropertyOption).id === 'string') as PropertyOption[]) : [];
}

/** Writes one value through the pane's manager; false when there is none or the write failed. */
export function writeCell(
  pane: DetailsEditorPane,
  file: DetailsEditorFile,
  prop: DetailsEditorProperty,
  value: PropertyValue | null,
): Promise<boolean> {
  const manager = pane.workspace;
  if (!manager) return Promise.resolve(false);
  return manager.setPropertyValue(file.path, file.name, prop.id, value);
}

/** A text value: {valueText}, with the field absent for an empty text. */
export const textCellValue = (text: string): PropertyValue => (text === '' ? {} : { valueText: text });

/** A number value: {valueNumber}, absent for null. */
export const numberCellValue = (n: number | null): PropertyValue => (n === null ? {} : { valueNumber: n });

export const textOf = (value: PropertyValue | null | undefined): string => (typeof value?.valueText === 'string' ? value.valueText : '');

export const numberOf = (value: PropertyValue | null | undefined): number | null =>
  typeof value?.valueNumber === 'number' && Number.isFinite(value.valueNumber) ? value.valueNumber : null;

export const selectedIdsOf = (value: PropertyValue | null | undefined): string[] =>
  Array.isArray(value?.selectedOptions) ? (value.selectedOptions as unknown[]).filter((id): id is string => typeof id === 'string') : [];

/** What an editable Details cell needs of its row: the pane whose manager writes, the file, the row's selection. */
export interface PropertyCellEditing {
  pane: DetailsEditorPane & {
    readonly workspace?: (DetailsEditorManager & { getProperty?(id: string): DetailsEditorProperty | undefined }) | null;
  };
  file: DetailsEditorFile;
  isSelected?: boolean;
  onactivate?: () => void;
}

// What the formula palette offers and what its items carry: the selection handed to the editor on a
// click, and the serializable payload carried by a drag into the graph editor.
import { PropertyIcons } from 'ostrelan-ui/icons';
import {
  FORMULA_FUNCTIONS,
  FORMULA_OPERATORS,
  type FormulaFunctionDefinition,
  type FormulaOperatorDefinition,
} from './formula-catalog.data';
import { searchFormulaCatalog } from './formula-catalog.search';

/** The members of a workspace property that the palette reads. */
export interface FormulaPaletteProperty {
  id: string;
  name?: string;
  displayName: string;
  type: string;
  icon?: string | null;
}

export type FormulaEditorMode = 'code' | 'graph';
export type FormulaGraphLiteralKind = 'empty' | 'text' | 'number' | 'boolean';
export const FORMULA_GRAPH_LITERAL_KINDS: readonly FormulaGraphLiteralKind[] = ['empty', 'text', 'number', 'boolean'];

export type FormulaPaletteSelection<P extends FormulaPaletteProperty = FormulaPaletteProperty> =
  | { kind: 'property'; property: P }
  | { kind: 'function'; definition: FormulaFunctionDefinition }
  | { kind: 'operator'; definition: FormulaOperatorDefinition }
  | { kind: 'literal'; literalKind: FormulaGraphLiteralKind }
  | { kind: 'list' };

export type FormulaPaletteDragPayload =
  | { kind: 'property'; propertyId: string }
  | { kind: 'function'; functionName: string }
  | { kind: 'operator'; operatorName: string }
  | { kind: 'literal'; literalKind: FormulaGraphLiteralKind }
  | { kind: 'list' };

/** The drag data type of palette items; the data is the payload as JSON text. */
export const FORMULA_PALETTE_DRAG_MIME = 'application/x-korvel-formula-palette';

export function formulaPaletteDragPayload(selection: FormulaPaletteSelection): FormulaPaletteDragPayload {
  switch (selection.kind) {
    case 'property':
      return { kind: 'property', propertyId: selection.property.id };
    case 'function':
      return { kind: 'function', functionName: selection.definition.name };
    case 'operator':
      return { kind: 'operator', operatorName: selection.definition.name };
    case 'literal':
      return { kind: 'literal', literalKind: selection.literalKind };
    case 'list':
      return { kind: 'list' };
  }
}

/** The payload a drop carries, or undefined for anything that is not a well-formed payload. */
export function parseFormulaPaletteDragPayload(text: string): FormulaPaletteDragPayload | undefined {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) return undefined;
  const record = data as Record<string, unknown>;
  switch (record.kind) {
    case 'property':
      return typeof record.propertyId === 'string' ? { kind: 'property', propertyId: record.propertyId } : undefined;
    case 'function':
      return typeof record.functionName === 'string' ? { kind: 'function', functionName: record.functionName } : undefined;
    case 'operator':
      return typeof record.operatorName === 'string' ? { kind: 'operator', operatorName: record.operatorName } : undefined;
    case 'literal':
      return FORMULA_GRAPH_LITERAL_KINDS.includes(record.literalKind as FormulaGraphLiteralKind)
        ? { kind: 'literal', literalKind: record.literalKind as FormulaGraphLiteralKind }
        : undefined;
    case 'list':
      return { kind: 'list' };
    default:
      return undefined;
  }
}

// ---------------------------------------------------------------------------------------------------
// Sections and items.

export type FormulaPaletteSection = 'properties' | 'values' | 'functions' | 'operators';

export const FORMULA_PALETTE_SECTIONS: ReadonlyArray<{ id: FormulaPaletteSection; label: string; empty: string }> = [
  { id: 'properties', label: 'Properties', empty: 'No matching properties' },
  { id: 'values', label: 'Values', empty: '' },
  { id: 'functions', label: 'Functions', empty: 'No matching functions' },
  { id: 'operators', label: 'Operators', empty: 'No matching operators' },
];

export interface FormulaPaletteItem<P extends FormulaPaletteProperty = FormulaPaletteProperty> {
  key: string;
  selection: FormulaPaletteSelection<P>;
  icon?: string;
  title: string;
  /** Shown beside the title (a property's type). */
  detail?: string;
  description?: string;
  syntax?: string;
  example?: string;
  tooltip: string;
}

const VALUE_ITEMS: ReadonlyArray<{
  label: string;
  description: string;
  selection: Exclude<FormulaPaletteSelection, { kind: 'property' }>;
}> = [
  { label: 'Text', description: 'A text value you can edit on the node.', selection: { kind: 'literal', literalKind: 'text' } },
  { label: 'Number', description: 'A finite numeric value.', selection: { kind: 'literal', literalKind: 'number' } },
  { label: 'Boolean', description: 'A true or false value.', selection: { kind: 'literal', literalKind: 'boolean' } },
  { label: 'Empty', description: 'An explicit empty value.', selection: { kind: 'literal', literalKind: 'empty' } },
  { label: 'List', description: 'A list with dynamically added item inputs.', selection: { kind: 'list' } },
];

const PROPERTY_TYPE_ICONS: Readonly<Record<string, string>> = {
  text: PropertyIcons.propertyText,
  select: PropertyIcons.propertySelect,
  'multi-select': PropertyIcons.propertyMultiSelect,
  tags: PropertyIcons.propertyTags,
  status: PropertyIcons.propertyStatus,
  rating: PropertyIcons.propertyRating,
  url: PropertyIcons.propertyUrl,
  date: PropertyIcons.propertyDate,
  calendar: PropertyIcons.propertyCalendar,
  time: PropertyIcons.propertyTime,
  number: PropertyIcons.propertyNumber,
  boolean: PropertyIcons.propertyBoolean,
  relation: PropertyIcons.propertyRelation,
  rollup: PropertyIcons.propertyRollup,
  formula: PropertyIcons.propertyFormula,
};

/** A property's own icon when it has one, else the icon of its type. */
export function formulaPalettePropertyIcon(property: FormulaPaletteProperty): string {
  return property.icon || PROPERTY_TYPE_ICONS[property.type] || PropertyIcons.propertyText;
}

function capitalize(text: string): string {
  return text.length > 0 ? text[0].toUpperCase() + text.slice(1) : text;
}

function functionItem(definition: FormulaFunctionDefinition): FormulaPaletteItem<never> {
  return {
    key: `function:${definition.name}`,
    selection: { kind: 'function', definition },
    title: definition.name,
    description: definition.description,
    syntax: definition.syntax,
    example: definition.examples.length > 0 ? `Example: ${definition.examples[0]}` : undefined,
    tooltip: definition.syntax,
  };
}

function operatorItem(definition: FormulaOperatorDefinition): FormulaPaletteItem<never> {
  return {
    key: `operator:${definition.name}`,
    selection: { kind: 'operator', definition },
    title: `${definition.name} ${definition.symbols.join(' ')}`,
    description: definition.description,
    example: definition.examples.length > 0 ? `Example: ${definition.examples[0]}` : undefined,
    tooltip: definition.syntax,
  };
}

/** The palette searches with a limit above the catalog's size, so no match is lost to it. */
export const FORMULA_PALETTE_SEARCH_LIMIT = 100;

/** The items of one palette section for a query (trimmed and lower-cased here). */
export function formulaPaletteItems<P extends FormulaPaletteProperty>(
  section: FormulaPaletteSection,
  query: string,
  properties: readonly P[],
): FormulaPaletteItem<P>[] {
  const q = query.trim().toLowerCase();
  switch (section) {
    case 'properties':
      return properties
        .filter((p) => q === '' || p.displayName.toLowerCase().includes(q) || p.type.toLowerCase().includes(q))
        .map((property) => ({
          key: `property:${property.id}`,
          selection: { kind: 'property', property },
          icon: formulaPalettePropertyIcon(property),
          title: property.displayName,
          detail: capitalize(property.type),
          tooltip: `Use ${property.displayName}`,
        }));
    case 'values':
      return VALUE_ITEMS.map((v) => ({
        key: `value:${v.label}`,
        selection: v.selection,
        title: v.label,
        description: v.description,
        tooltip: `Use ${v.label}`,
      }));
    case 'functions': {
      const found =
        q === ''
          ? FORMULA_FUNCTIONS
          : searchFormulaCatalog(q, FORMULA_PALETTE_SEARCH_LIMIT).filter((e): e is FormulaFunctionDefinition => e.kind === 'function');
      return found.map(functionItem);
    }
    case 'operators': {
      const found =
        q === ''
          ? FORMULA_OPERATORS
          : searchFormulaCatalog(q, FORMULA_PALETTE_SEARCH_LIMIT).filter((e): e is FormulaOperatorDefinition => e.kind === 'operator');
      return found.map(operatorItem);
    }
  }
}

export function formulaPaletteHint(mode: FormulaEditorMode): string {
  return mode === 'graph' ? 'Drag or click to add an unconnected node.' : 'Insert at the current code selection.';
}

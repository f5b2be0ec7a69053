// Rollup configuration: the calculations and which source types they apply to, the Relations and
// sources a rollup may use, the configs each editor change writes and the name a new Rollup gets.

export type RollupCalculation =
  | 'count-related'
  | 'show-values'
  | 'show-unique-values'
  | 'count-values'
  | 'count-unique'
  | 'count-empty'
  | 'count-not-empty'
  | 'sum'
  | 'average'
  | 'min'
  | 'max'
  | 'earliest'
  | 'latest';

export type RollupOutputType = 'number' | 'date' | 'list';

type SourceKind = 'any' | 'numeric' | 'date';

export interface RollupCalculationDef {
  id: RollupCalculation;
  label: string;
  offered: SourceKind;
  output: RollupOutputType;
}

export const ROLLUP_CALCULATIONS: readonly RollupCalculationDef[] = [
  { id: 'count-related', label: 'Count related files', offered: 'any', output: 'number' },
  { id: 'show-values', label: 'Show values', offered: 'any', output: 'list' },
  { id: 'show-unique-values', label: 'Show unique values', offered: 'any', output: 'list' },
  { id: 'count-values', label: 'Count values', offered: 'any', output: 'number' },
  { id: 'count-unique', label: 'Count unique', offered: 'any', output: 'number' },
  { id: 'count-empty', label: 'Count empty', offered: 'any', output: 'number' },
  { id: 'count-not-empty', label: 'Count not empty', offered: 'any', output: 'number' },
  { id: 'sum', label: 'Sum', offered: 'numeric', output: 'number' },
  { id: 'average', label: 'Average', offered: 'numeric', output: 'number' },
  { id: 'min', label: 'Minimum', offered: 'numeric', output: 'number' },
  { id: 'max', label: 'Maximum', offered: 'numeric', output: 'number' },
  { id: 'earliest', label: 'Earliest', offered: 'date', output: 'date' },
  { id: 'latest', label: 'Latest', offered: 'date', output: 'date' },
];

const BY_ID = new Map(ROLLUP_CALCULATIONS.map((c) => [c.id, c]));
const NUMERIC_SOURCES = new Set(['number', 'time', 'rating']);

export const NAME_SOURCE_ID = 'name';
export const DEFAULT_CALCULATION: RollupCalculation = 'show-values';
export const UNAVAILABLE_RELATION_WARNING = 'Unavailable: the source Relation no longer exists.';

function sourceKind(sourceType: string | null | undefined): SourceKind {
  if (sourceType && NUMERIC_SOURCES.has(sourceType)) return 'numeric';
  if (sourceType === 'date') return 'date';
  // The file name counts as text; Calendar and every other type get the common calculations.
  return 'any';
}

/** The calculations offered for a source of the given type ("text" for the name), in menu order. */
export function rollupCalculationsFor(sourceType: string | null | undefined): RollupCalculationDef[] {
  const kind = sourceKind(sourceType);
  return ROLLUP_CALCULATIONS.filter((c) => c.offered === 'any' || c.offered === kind);
}

export function rollupOutputType(calculation: string | null | undefined): RollupOutputType {
  return BY_ID.get(calculation as RollupCalculation)?.output ?? 'list';
}

export function rollupCalculationLabel(calculation: string | null | undefined): string {
  return BY_ID.get(calculation as RollupCalculation)?.label ?? 'Show values';
}

export interface PropertyLike {
  id: string;
  type: string;
  displayName?: string | null;
  name?: string | null;
  config?: Record<string, unknown> | null;
}

export interface RollupSource {
  id: string;
  label: string;
  type: string;
}

export const NAME_SOURCE: RollupSource = { id: NAME_SOURCE_ID, label: 'Name', type: 'text' };

export function propertyLabel(p: Pick<PropertyLike, 'displayName' | 'name'> | null | undefined): string {
  return p?.displayName?.trim() || p?.name?.trim() || '';
}

/** This folder's Relations that point somewhere (they have a target folder). */
export function rollupRelations<P extends PropertyLike>(properties: readonly P[]): P[] {
  return properties.filter(
    (p) => p.type === 'relation' && typeof p.config?.targetCollection === 'string' && (p.config.targetCollection as string) !== '',
  );
}

/** "Name" first, then the target folder's properties except Rollups and Formulas. */
export function rollupSources(targetProperties: readonly PropertyLike[] | null | undefined): RollupSource[] {
  const rest = (targetProperties ?? [])
    .filter((p) => p.type !== 'rollup' && p.type !== 'formula')
    .map((p) => ({ id: p.id, label: propertyLabel(p) || p.id, type: p.type }));
  return [NAME_SOURCE, ...rest];
}

export interface RollupConfigFields {
  rollupRelationPropertyId?: string;
  rollupSourcePropertyId?: string;
  rollupCalculation?: RollupCalculation;
  rollupOutputType?: RollupOutputType;
}

/** A new Relation replaces the whole config (number format and every other field dropped). */
export function configForRelation(relationId: string): RollupConfigFields {
  return {
    rollupRelationPropertyId: relationId,
    rollupSourcePropertyId: NAME_SOURCE_ID,
    rollupCalculation: DEFAULT_CALCULATION,
    rollupOutputType: 'list',
  };
}

export function configForSource(
  existing: Record<string, unknown> | null | undefined,
  relationId: string | undefined,
  sourceId: string,
): Record<string, unknown> {
  return {
    ...(existing ?? {}),
    rollupRelationPropertyId: relationId,
    rollupSourcePropertyId: sourceId,
    rollupCalculation: DEFAULT_CALCULATION,
    rollupOutputType: 'list',
  };
}

export function configForCalculation(
  existing: Record<string, unknown> | null | undefined,
  relationId: string | undefined,
  sourceId: string,
  calculation: RollupCalculation,
): Record<string, unknown> {
  return {
    ...(existing ?? {}),
    rollupRelationPropertyId: relationId,
    rollupSourcePropertyId: sourceId,
    rollupCalculation: calculation,
    rollupOutputType: rollupOutputType(calculation),
  };
}

/** The name a new Rollup gets from its calculation, its source and its Relation. */
export function rollupDisplayName(
  calculation: RollupCalculation,
  source: RollupSource | undefined,
  relation: PropertyLike | undefined,
): string {
  const sourceName = source?.id === NAME_SOURCE_ID ? 'Name' : source?.label?.trim() || 'Values';
  switch (calculation) {
    case 'sum':
      return `Sum of ${sourceName}`;
    case 'average':
      return `Average ${sourceName}`;
    case 'min':
      return `Minimum ${sourceName}`;
    case 'max':
      return `Maximum ${sourceName}`;
    case 'earliest':
      return `Earliest ${sourceName}`;
    case 'latest':
      return `Latest ${sourceName}`;
    case 'count-related':
      return `${propertyLabel(relation) || 'Related file'} count`;
    default:
      return sourceName;
  }
}

export interface RollupCreation {
  displayName: string;
  config: Required<RollupConfigFields>;
}

export function rollupCreationResult(
  relation: PropertyLike | undefined,
  source: RollupSource | undefined,
  calculation: RollupCalculation,
): RollupCreation | null {
  if (!relation) return null;
  const sourceId = source?.id ?? NAME_SOURCE_ID;
  return {
    displayName: rollupDisplayName(calculation, source, relation),
    config: {
      rollupRelationPropertyId: relation.id,
      rollupSourcePropertyId: sourceId,
      rollupCalculation: calculation,
      rollupOutputType: rollupOutputType(calculation),
    },
  };
}

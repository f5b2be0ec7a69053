// The state of the formula editor dialog: the code text, its diagnostics, the last accepted
// definition and whether it may be saved. The dialog never evaluates a formula.
import type { FormulaFunctionDefinition, FormulaOperatorDefinition } from '../catalog/formula-catalog.data';
import type { FormulaEditorMode, FormulaPaletteSelection } from '../catalog/formula-palette';
import { formulaNodeChildren, parseFormula, printFormula, FORMULA_ROOT_ID } from '../formula-parser.logic';
import {
  formulaDiagnostic,
  formulaPropertyDisplayName,
  type FormulaAstNode,
  type FormulaDiagnostic,
  type FormulaPropertyDef,
  type FormulaValueType,
} from '../formula-records';

export type { FormulaEditorMode };

export interface FormulaViewport {
  x: number;
  y: number;
  zoom: number;
}

/** The stored form of a formula: one canonical text and tree with their type and dependencies. */
export interface FormulaDefinition {
  version: 1;
  source: string;
  ast: FormulaAstNode;
  outputType: FormulaValueType;
  dependencies: string[];
  layout: Record<string, { x: number; y: number }>;
  viewport: FormulaViewport;
}

export interface FormulaEditorSubmission {
  config: Record<string, unknown>;
  displayName?: string;
}

export type FormulaEditorPersist = (submission: FormulaEditorSubmission) => Promise<void>;

/** The retype plan of the workspace for an edited Formula configuration (when the window has one). */
export type FormulaRetypePlanner = (
  properties: readonly FormulaPropertyDef[],
  propertyId: string,
  config: Record<string, unknown>,
) => { ok: true } | { ok: false; diagnostics: Array<{ message: string; suggestion?: string; code?: string } | string> };

export const FORMULA_DEFAULT_VIEWPORT: FormulaViewport = Object.freeze({ x: 0, y: 0, zoom: 1 });

export function formulaPersistenceErrorMessage(error: unknown, fallback = 'Could not save the formula.'): string {
  if (typeof error === 'string' && error.trim() !== '') return error.trim();
  if (error && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message.trim();
  }
  return fallback;
}

function mapTree(node: FormulaAstNode, fn: (n: FormulaAstNode) => FormulaAstNode): FormulaAstNode {
  const copy = fn({ ...node } as FormulaAstNode);
  switch (copy.kind) {
    case 'list':
      return { ...copy, items: copy.items.map((c) => mapTree(c, fn)) };
    case 'unary':
      return { ...copy, operand: mapTree(copy.operand, fn) };
    case 'binary':
      return { ...copy, left: mapTree(copy.left, fn), right: mapTree(copy.right, fn) };
    case 'conditional':
      return { ...copy, condition: mapTree(copy.condition, fn), whenTrue: mapTree(copy.whenTrue, fn), whenFalse: mapTree(copy.whenFalse, fn) };
    case 'call':
      return { ...copy, arguments: copy.arguments.map((c) => mapTree(c, fn)) };
    default:
      return copy;
  }
}

function treeIds(node: FormulaAstNode, out = new Set<string>()): Set<string> {
  out.add(node.id);
  for (const [, child] of formulaNodeChildren(node)) treeIds(child, out);
  return out;
}

/** Renames each property node to its property's current display name; unknown ids keep their name and are errors. */
export function refreshFormulaPropertyNames(
  tree: FormulaAstNode,
  properties: readonly FormulaPropertyDef[],
): { tree: FormulaAstNode; diagnostics: FormulaDiagnostic[] } {
  const diagnostics: FormulaDiagnostic[] = [];
  const refreshed = mapTree(tree, (node) => {
    if (node.kind !== 'property') return node;
    const property = properties.find((p) => p.id === node.propertyId);
    if (property) return { ...node, propertyName: formulaPropertyDisplayName(property) };
    diagnostics.push(
      formulaDiagnostic(
        'formula/missing-property-id',
        `The property “${node.propertyName}” is no longer available.`,
        node.span,
        'Choose a replacement property from the palette.',
      ),
    );
    return node;
  });
  return { tree: refreshed, diagnostics };
}

/** What a palette click inserts in place of the selection, and where the cursor goes within it. */
export function formulaPaletteInsertion(selection: FormulaPaletteSelection, selected: string): { text: string; cursor: number } {
  const at = (text: string, cursor = text.length) => ({ text, cursor });
  switch (selection.kind) {
    case 'property':
      return at(`prop(${JSON.stringify(selection.property.displayName)})`);
    case 'function': {
      const name = (selection.definition as FormulaFunctionDefinition).name;
      return selected ? at(`${name}(${selected})`) : at(`${name}()`, name.length + 1);
    }
    case 'operator': {
      const definition = selection.definition as FormulaOperatorDefinition;
      if (definition.name === 'not') return at(`not ${selected}`);
      if (definition.name === 'conditional') {
        const v = selected || 'true';
        return at(`${v} ? null : null`, v.length + 3);
      }
      const symbol = definition.name === 'comparison' ? '==' : definition.symbols[0];
      return at(selected ? `${selected} ${symbol} ` : ` ${symbol} `);
    }
    case 'literal':
      if (selection.literalKind === 'text') return at('""', 1);
      return at(selection.literalKind === 'empty' ? 'null' : selection.literalKind === 'number' ? '0' : 'false');
    case 'list':
      return at('[]', 1);
  }
}

function configFormula(property: FormulaPropertyDef | undefined): { dependencies?: unknown } | undefined {
  const formula = (property?.config as { formula?: unknown } | null | undefined)?.formula;
  return formula && typeof formula === 'object' ? (formula as { dependencies?: unknown }) : undefined;
}

export class FormulaEditorController {
  readonly properties: readonly FormulaPropertyDef[];
  readonly currentProperty: FormulaPropertyDef | undefined;
  #allProperties: readonly FormulaPropertyDef[];
  #planRetype: FormulaRetypePlanner | undefined;

  mode = $state<FormulaEditorMode>('code');
  source = $state('');
  diagnostics = $state<FormulaDiagnostic[]>([]);
  definition = $state<FormulaDefinition | undefined>(undefined);
  tree = $state<FormulaAstNode | undefined>(undefined);
  canSave = $state(false);
  selectedNodeId = $state<string | undefined>(undefined);
  selectedEdgeId = $state<string | undefined>(undefined);
  graphMessage = $state<string | undefined>(undefined);
  layout = $state<Record<string, { x: number; y: number }>>({});
  viewport = $state<FormulaViewport>({ ...FORMULA_DEFAULT_VIEWPORT });

  readonly outputType: FormulaValueType = $derived(this.definition?.outputType ?? { kind: 'unknown' });
  readonly dependencies: readonly string[] = $derived(this.definition?.dependencies ?? []);

  /**
   * `allProperties` is the workspace's list (the edited property is left out of `properties`, but its
   * stored dependencies are read to find cycles); `planRetype` checks dependents of an edited Formula.
   */
  constructor(
    allProperties: readonly FormulaPropertyDef[],
    initial: FormulaDefinition | null | undefined,
    property?: FormulaPropertyDef,
    planRetype?: FormulaRetypePlanner,
  ) {
    this.#allProperties = allProperties;
    this.currentProperty = property;
    this.properties = allProperties.filter((p) => p.id !== property?.id);
    this.#planRetype = planRetype;
    if (initial && initial.ast) this.#openStored(initial);
    else if (initial && typeof initial.source === 'string' && initial.source.trim() !== '') {
      // A stored text without its tree is opened as text rather than replaced.
      this.setSource(initial.source);
    } else {
      const name = this.properties.some((p) => formulaPropertyDisplayName(p) === 'Name');
      this.setSource(name ? 'prop("Name")' : '""');
    }
  }

  #openStored(initial: FormulaDefinition) {
    this.layout = { ...(initial.layout ?? {}) };
    this.viewport = initial.viewport ? { ...initial.viewport } : { ...FORMULA_DEFAULT_VIEWPORT };
    const refreshed = refreshFormulaPropertyNames(initial.ast, this.properties);
    const text = printFormula(refreshed.tree);
    const parsed = parseFormula(text, this.properties);
    this.source = text;
    this.definition = { ...initial, source: text, ast: refreshed.tree };
    this.tree = refreshed.tree;
    this.selectedNodeId = FORMULA_ROOT_ID;
    const dependency = parsed.ok ? this.#dependencyDiagnostics(parsed, text) : [];
    this.diagnostics = [...refreshed.diagnostics, ...parsed.diagnostics, ...dependency];
    const hasError = (list: FormulaDiagnostic[]) => list.some((d) => d.severity === 'error');
    this.canSave = parsed.ok && !hasError(refreshed.diagnostics) && !hasError(parsed.diagnostics) && !hasError(dependency);
    if (this.canSave && parsed.ok) this.#accept(parsed, true);
  }

  setMode(mode: FormulaEditorMode) {
    this.mode = mode;
  }

  setSource(source: string) {
    this.graphMessage = undefined;
    this.source = source;
    const parsed = parseFormula(source, this.properties);
    const dependency = parsed.ok ? this.#dependencyDiagnostics(parsed, source) : [];
    this.diagnostics = [...parsed.diagnostics, ...dependency];
    this.canSave = parsed.ok && dependency.length === 0;
    if (this.canSave && parsed.ok) this.#accept(parsed, true);
  }

  /** The definition to store, with the current layout and viewport; nothing unless saving is allowed. */
  definitionForSave(): FormulaDefinition | undefined {
    if (!this.canSave || !this.definition) return undefined;
    return { ...$state.snapshot(this.definition), layout: { ...this.layout }, viewport: { ...this.viewport } } as FormulaDefinition;
  }

  #accept(parsed: Extract<ReturnType<typeof parseFormula>, { ok: true }>, refreshGraph: boolean) {
    const ids = treeIds(parsed.ast);
    this.layout = Object.fromEntries(Object.entries(this.layout).filter(([id]) => ids.has(id)));
    this.definition = {
      version: 1,
      source: parsed.canonicalSource,
      ast: parsed.ast,
      outputType: parsed.outputType,
      dependencies: [...parsed.dependencies],
      layout: { ...this.layout },
      viewport: { ...this.viewport },
    };
    this.tree = parsed.ast;
    if (refreshGraph && (!this.selectedNodeId || !ids.has(this.selectedNodeId))) this.selectedNodeId = FORMULA_ROOT_ID;
  }

  #dependencyDiagnostics(parsed: Extract<ReturnType<typeof parseFormula>, { ok: true }>, source: string): FormulaDiagnostic[] {
    const edited = this.currentProperty;
    if (!edited) return [];
    const whole = { start: 0, end: source.length };
    const cycle = this.#findCycle(edited.id, parsed.dependencies);
    if (cycle) {
      const name = (id: string) => {
        const p = this.#allProperties.find((x) => x.id === id);
        return p ? formulaPropertyDisplayName(p) : id;
      };
      return [
        formulaDiagnostic(
          'formula/dependency-cycle',
          `This formula creates a dependency cycle: ${cycle.map(name).join(' → ')}.`,
          whole,
          'Remove one of the Formula references in this dependency chain.',
        ),
      ];
    }
    if (!this.#planRetype) return [];
    const config = {
      ...((edited.config as Record<string, unknown> | null | undefined) ?? {}),
      formula: {
        version: 1,
        source: parsed.canonicalSource,
        ast: parsed.ast,
        outputType: parsed.outputType,
        dependencies: [...parsed.dependencies],
        layout: { ...this.layout },
        viewport: { ...this.viewport },
      },
    };
    const plan = this.#planRetype(this.#allProperties, edited.id, config);
    if (plan.ok) return [];
    return plan.diagnostics.map((d) =>
      typeof d === 'string'
        ? formulaDiagnostic('formula/retype', d, whole)
        : formulaDiagnostic(d.code ?? 'formula/retype', d.message, whole, d.suggestion),
    );
  }

  #findCycle(editedId: string, start: readonly string[]): string[] | undefined {
    const byId = new Map(this.#allProperties.map((p) => [p.id, p]));
    const walk = (id: string, path: string[]): string[] | undefined => {
      if (id === editedId) return [...path, id];
      if (path.includes(id)) return undefined;
      const property = byId.get(id);
      if (property?.type !== 'formula') return undefined;
      const deps = configFormula(property)?.dependencies;
      if (!Array.isArray(deps)) return undefined;
      for (const next of deps) {
        if (typeof next !== 'string') continue;
        const found = walk(next, [...path, id]);
        if (found) return found;
      }
      return undefined;
    };
    for (const dep of start) {
      const found = walk(dep, [editedId]);
      if (found) return found;
    }
    return undefined;
  }
}

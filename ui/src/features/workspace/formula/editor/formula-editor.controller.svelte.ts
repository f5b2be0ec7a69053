// The state of the formula editor dialog: the code text, its diagnostics, the last accepted
// definition and whether it may be saved, and the graph view of the same formula (nodes, wires,
// selection, layout and viewport). Every accepted change of either view rewrites the other; the
// dialog never evaluates a formula.
import type { FormulaFunctionDefinition, FormulaOperatorDefinition } from '../catalog/formula-catalog.data';
import type {
  FormulaEditorMode,
  FormulaGraphLiteralKind,
  FormulaPaletteDragPayload,
  FormulaPaletteSelection,
} from '../catalog/formula-palette';
import { formulaNodeChildren, parseFormula, printFormula, FORMULA_ROOT_ID } from '../formula-parser.logic';
import {
  checkFormulaGraphConnection,
  createFormulaGraphNode,
  formulaAstFromGraph,
  formulaGraphEdgeFor,
  formulaGraphLayoutFromNodes,
  formulaGraphLiteralDefault,
  formulaGraphLiteralTree,
  formulaGraphPropertyTree,
  formulaGraphTemplateFromPayload,
  formulaGraphTemplateFromSelection,
  normalizeFormulaGraphInputs,
  projectFormulaAst,
  replaceFormulaGraphNode,
  FORMULA_OUTPUT_NODE_ID,
  type FormulaFlowEdge,
  type FormulaFlowNode,
  type FormulaGraphConnection,
  type FormulaGraphNodeTemplate,
  type FormulaGraphPosition,
} from '../graph/formula-graph.logic';
import {
  formulaDiagnostic,
  formulaPropertyDisplayName,
  type FormulaAstNode,
  type FormulaDiagnostic,
  type FormulaLiteralValue,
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
      return {
        ...copy,
        condition: mapTree(copy.condition, fn),
        whenTrue: mapTree(copy.whenTrue, fn),
        whenFalse: mapTree(copy.whenFalse, fn),
      };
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

/** When the analysis of typed text runs: at once (the default), or when `schedule` runs it. */
export interface FormulaEditorControllerOptions {
  /**
   * Called on every change of the text that leaves the analysis pending, with the same `run`: the
   * scheduler runs it once (the dialog's: when the keys pause); a run after the analysis was brought
   * up to date does nothing.
   */
  schedule?: (run: () => void) => void;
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
  nodes = $state.raw<FormulaFlowNode[]>([]);
  edges = $state.raw<FormulaFlowEdge[]>([]);
  /** Set once the view has been moved (or fitted) in the graph: it is then kept as it is. */
  viewportCommitted = $state(false);
  #nextNodeNumber = 1;
  /** The graph lags the accepted formula: it was accepted from the code view, which does not show the graph. */
  #graphStale = false;
  /** The graph nodes that stand for a node of the accepted formula. */
  #formulaNodeIds = new Set<string>();
  #schedule: ((run: () => void) => void) | undefined;
  /** Text is stored but not analysed yet (it is, at the next scheduled run or when something needs it). */
  #analysisPending = false;
  /** The last cycle walk (by the dependency list) and retype plan (by the output type): both are redone only when that input changes. */
  #cycleMemo: { key: string; cycle: string[] | undefined } | undefined;
  #planMemo: { key: string; diagnostics: Array<{ message: string; suggestion?: string; code?: string } | string> } | undefined;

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
    options: FormulaEditorControllerOptions = {},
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
    this.#schedule = options.schedule;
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
    this.viewportCommitted = Object.keys(this.layout).length > 0;
    if (this.canSave && parsed.ok) this.#accept(parsed, true);
    else this.#project();
  }

  setMode(mode: FormulaEditorMode) {
    this.flushSource();
    if (mode === 'graph' && this.#graphStale) this.#refreshGraph();
    this.mode = mode;
  }

  /**
   * Takes every change of the text. The text is parsed and typed at once, or, with a scheduler, once
   * for all the keys typed before its run (the diagnostics, the output type and what Save stores
   * then follow the last of them); whatever needs the analysis earlier (Save, a mode switch, a graph
   * operation) brings it up to date first. The graph is projected again only where it is shown: in the
   * graph view at once, from the code view when the graph is next shown.
   */
  setSource(source: string) {
    this.graphMessage = undefined;
    this.source = source;
    if (!this.#schedule) {
      this.#analyse(source);
      return;
    }
    this.#analysisPending = true;
    this.#schedule(this.#scheduledRun);
  }

  readonly #scheduledRun = () => this.flushSource();

  /** Analyses the text now when a scheduled analysis has not run yet. */
  flushSource() {
    if (!this.#analysisPending) return;
    this.#analysisPending = false;
    this.#analyse(this.source);
  }

  #analyse(source: string) {
    const parsed = parseFormula(source, this.properties);
    const dependency = parsed.ok ? this.#dependencyDiagnostics(parsed, source) : [];
    this.diagnostics = [...parsed.diagnostics, ...dependency];
    this.canSave = parsed.ok && dependency.length === 0;
    if (this.canSave && parsed.ok) {
      const shown = this.mode === 'graph';
      this.#accept(parsed, shown);
      if (!shown) this.#graphStale = true;
    }
  }

  /** The definition to store, with the current layout and viewport; nothing unless saving is allowed. */
  definitionForSave(): FormulaDefinition | undefined {
    this.flushSource();
    if (!this.canSave || !this.definition) return undefined;
    return { ...$state.snapshot(this.definition), layout: { ...this.layout }, viewport: { ...this.viewport } } as FormulaDefinition;
  }

  #accept(parsed: Extract<ReturnType<typeof parseFormula>, { ok: true }>, refreshGraph: boolean) {
    const ids = treeIds(parsed.ast);
    this.layout = Object.fromEntries(Object.entries(this.layout).filter(([id]) => ids.has(id)));
    this.definition = this.#definitionOf(parsed);
    this.tree = parsed.ast;
    if (!refreshGraph) return;
    this.#refreshGraph();
  }

  /** The stored form of a successful parse, with the current layout and viewport. */
  #definitionOf(parsed: Extract<ReturnType<typeof parseFormula>, { ok: true }>): FormulaDefinition {
    return {
      version: 1,
      source: parsed.canonicalSource,
      ast: parsed.ast,
      outputType: parsed.outputType,
      dependencies: [...parsed.dependencies],
      layout: { ...this.layout },
      viewport: { ...this.viewport },
    };
  }

  /** The graph of the accepted formula before a graph operation (it may have been typed in the code view). */
  #ensureGraph() {
    this.flushSource();
    if (this.#graphStale) this.#refreshGraph();
  }

  #refreshGraph() {
    this.#graphStale = false;
    const ids = this.tree ? treeIds(this.tree) : new Set<string>();
    if (!this.selectedNodeId || !ids.has(this.selectedNodeId)) this.selectedNodeId = FORMULA_ROOT_ID;
    this.#project();
  }

  // -------------------------------------------------------------------------------------------------
  // The graph

  #project() {
    if (!this.tree) {
      this.nodes = [];
      this.edges = [];
      return;
    }
    const graph = projectFormulaAst(this.tree, this.layout, this.selectedNodeId, this.selectedEdgeId, { properties: this.properties });
    this.nodes = graph.nodes;
    this.edges = graph.edges;
    this.#formulaNodeIds = new Set(graph.nodes.filter((n) => n.id !== FORMULA_OUTPUT_NODE_ID).map((n) => n.id));
  }

  /** Marks exactly the selected node and wire as selected; unchanged elements keep their identity. */
  #markSelection() {
    const nodes = this.nodes.map((n) =>
      n.selected === (n.id === this.selectedNodeId) ? n : { ...n, selected: n.id === this.selectedNodeId },
    );
    if (nodes.some((n, i) => n !== this.nodes[i])) this.nodes = nodes;
    const edges = this.edges.map((e) =>
      e.selected === (e.id === this.selectedEdgeId) ? e : { ...e, selected: e.id === this.selectedEdgeId },
    );
    if (edges.some((e, i) => e !== this.edges[i])) this.edges = edges;
  }

  #newNodeId(): string {
    const used = new Set(this.nodes.map((n) => n.id));
    let id: string;
    do id = `formula.graph.${this.#nextNodeNumber++}`;
    while (used.has(id));
    return id;
  }

  #addNode(template: FormulaGraphNodeTemplate, position: FormulaGraphPosition): FormulaFlowNode {
    const node = createFormulaGraphNode(this.#newNodeId(), template, position, this.properties);
    this.selectedNodeId = node.id;
    this.selectedEdgeId = undefined;
    this.nodes = [...this.nodes, node];
    this.#markSelection();
    this.graphMessage = undefined;
    return node;
  }

  /** Takes the nodes as the node-graph component holds them (positions while dragging, measurements). */
  setGraphNodes(nodes: FormulaFlowNode[]) {
    this.nodes = nodes;
  }

  setGraphEdges(edges: FormulaFlowEdge[]) {
    this.edges = edges;
  }

  selectNode(nodeId: string | undefined) {
    this.#ensureGraph();
    this.selectGraphElements(nodeId, undefined);
  }

  /** The first selected node and the first selected wire, as the graph reports them. */
  selectGraphElements(nodeId: string | undefined, edgeId: string | undefined) {
    this.#ensureGraph();
    this.selectedNodeId = nodeId;
    this.selectedEdgeId = edgeId;
    this.#markSelection();
  }

  /** Deletes the selected wire, else the selected node (never the Output node). */
  deleteSelectedNode() {
    this.#ensureGraph();
    if (this.selectedEdgeId !== undefined && this.edges.some((e) => e.id === this.selectedEdgeId)) {
      this.disconnectEdge(this.selectedEdgeId);
      return;
    }
    if (this.selectedNodeId !== undefined) this.deleteGraphNode(this.selectedNodeId);
  }

  deleteGraphNode(nodeId: string) {
    this.#ensureGraph();
    if (nodeId === FORMULA_OUTPUT_NODE_ID || !this.nodes.some((n) => n.id === nodeId)) return;
    const edges = this.edges.filter((e) => e.source !== nodeId && e.target !== nodeId);
    this.edges = edges;
    this.nodes = normalizeFormulaGraphInputs(
      this.nodes.filter((n) => n.id !== nodeId),
      edges,
    );
    this.selectedNodeId = undefined;
    this.selectedEdgeId = undefined;
    this.#markSelection();
    this.#applyGraph();
  }

  duplicateGraphNode(nodeId: string) {
    this.#ensureGraph();
    const original = this.nodes.find((n) => n.id === nodeId);
    if (!original || nodeId === FORMULA_OUTPUT_NODE_ID) return;
    const id = this.#newNodeId();
    const data = { ...$state.snapshot(original.data), astId: id } as FormulaFlowNode['data'];
    const copy: FormulaFlowNode = {
      id,
      type: original.type,
      position: { x: original.position.x + 32, y: original.position.y + 32 },
      selected: true,
      data,
      ariaLabel: original.ariaLabel,
    };
    this.selectedNodeId = id;
    this.selectedEdgeId = undefined;
    this.nodes = [...this.nodes, copy];
    this.#markSelection();
  }

  /** A palette click in graph mode: a new unconnected node near the top left of the view. */
  addPaletteNode(selection: FormulaPaletteSelection): FormulaFlowNode {
    this.#ensureGraph();
    const template = formulaGraphTemplateFromSelection(selection);
    if (template.kind === 'property') {
      // The node refers to the editor's own record of the property.
      template.property = this.properties.find((p) => p.id === template.property.id) ?? template.property;
    }
    const offset = 24 * (this.#nextNodeNumber % 8);
    const zoom = this.viewport.zoom || 1;
    const position = { x: (80 - this.viewport.x) / zoom + offset, y: (80 - this.viewport.y) / zoom + offset };
    return this.#addNode(template, position);
  }

  /** A palette drop at a point of the graph; nothing happens for an item that no longer exists. */
  addPaletteDragPayload(payload: FormulaPaletteDragPayload, position: FormulaGraphPosition): FormulaFlowNode | undefined {
    this.#ensureGraph();
    const template = formulaGraphTemplateFromPayload(payload, this.properties);
    return template ? this.#addNode(template, position) : undefined;
  }

  replaceLiteralType(nodeId: string, kind: FormulaGraphLiteralKind) {
    this.#ensureGraph();
    this.replaceLiteralValue(nodeId, formulaGraphLiteralDefault(kind));
  }

  replaceLiteralValue(nodeId: string, value: FormulaLiteralValue) {
    this.#ensureGraph();
    // A number that the formula text cannot hold (NaN, ±Infinity) is not taken.
    if (typeof value === 'number' && !Number.isFinite(value)) return;
    const node = this.nodes.find((n) => n.id === nodeId);
    if (!node || node.data.kind !== 'literal') return;
    this.#replaceNode(node, replaceFormulaGraphNode(node, formulaGraphLiteralTree(node.data.astId, value), this.properties));
  }

  replacePropertyNode(nodeId: string, propertyId: string) {
    this.#ensureGraph();
    const node = this.nodes.find((n) => n.id === nodeId);
    const property = this.properties.find((p) => p.id === propertyId);
    if (!node || node.data.kind !== 'property' || !property) return;
    this.#replaceNode(node, replaceFormulaGraphNode(node, formulaGraphPropertyTree(node.data.astId, property), this.properties));
  }

  #replaceNode(old: FormulaFlowNode, next: FormulaFlowNode) {
    this.nodes = this.nodes.map((n) => (n.id === old.id ? next : n));
    this.#applyGraph();
  }

  /** Tests a proposed wire; a refused one leaves its reason as the graph message. */
  prepareGraphConnection(connection: FormulaGraphConnection): boolean {
    this.#ensureGraph();
    const check = checkFormulaGraphConnection(this.nodes, this.edges, connection);
    if (!check.ok) {
      this.graphMessage = check.message;
      return false;
    }
    return true;
  }

  connectNodes(connection: FormulaGraphConnection): boolean {
    this.#ensureGraph();
    const check = checkFormulaGraphConnection(this.nodes, this.edges, connection);
    if (!check.ok) {
      this.graphMessage = check.message;
      return false;
    }
    const edges = [...this.edges, formulaGraphEdgeFor(check)];
    this.edges = edges;
    this.nodes = normalizeFormulaGraphInputs(this.nodes, edges);
    this.selectedNodeId = check.target.id;
    this.selectedEdgeId = undefined;
    this.#markSelection();
    this.#applyGraph();
    return true;
  }

  disconnectEdge(edgeId: string) {
    this.#ensureGraph();
    const edge = this.edges.find((e) => e.id === edgeId);
    if (!edge) return;
    const edges = this.edges.filter((e) => e.id !== edgeId);
    this.edges = edges;
    this.nodes = normalizeFormulaGraphInputs(this.nodes, edges);
    this.selectedNodeId = edge.target;
    this.selectedEdgeId = undefined;
    this.#markSelection();
    this.#applyGraph();
  }

  /** After a drag: the moved nodes take their positions; the layout keeps the formula's nodes. */
  commitLayout(moved: ReadonlyArray<{ id: string; position: FormulaGraphPosition }> = []) {
    this.#ensureGraph();
    if (moved.length > 0) {
      const byId = new Map(moved.map((m) => [m.id, m.position]));
      this.nodes = this.nodes.map((n) => {
        const p = byId.get(n.id);
        return p && (p.x !== n.position.x || p.y !== n.position.y) ? { ...n, position: { x: p.x, y: p.y } } : n;
      });
    }
    this.layout = formulaGraphLayoutFromNodes(this.nodes.filter((n) => this.#formulaNodeIds.has(n.id)));
  }

  setViewport(viewport: FormulaViewport) {
    if (![viewport.x, viewport.y, viewport.zoom].every(Number.isFinite) || viewport.zoom <= 0) return;
    this.viewport = { x: viewport.x, y: viewport.y, zoom: viewport.zoom };
    this.viewportCommitted = true;
  }

  /** Turns the wiring into a tree and, when it is a valid formula, accepts it without redrawing. */
  #applyGraph() {
    const result = formulaAstFromGraph(this.nodes, this.edges);
    if (!result.ok) {
      this.canSave = false;
      this.graphMessage = result.message;
      this.diagnostics = [formulaDiagnostic(`formula/graph-${result.code}`, result.message, { start: 0, end: 0 })];
      return;
    }
    const text = printFormula(result.ast);
    const parsed = parseFormula(text, this.properties);
    if (!parsed.ok) {
      this.canSave = false;
      this.graphMessage = parsed.diagnostics[0]?.message ?? 'This connection is not valid.';
      this.diagnostics = parsed.diagnostics;
      return;
    }
    const dependency = this.#dependencyDiagnostics(parsed, parsed.canonicalSource);
    if (dependency.length > 0) {
      this.canSave = false;
      this.graphMessage = dependency[0].message;
      this.diagnostics = dependency;
      return;
    }
    const accepted = projectFormulaAst(parsed.ast, {}, undefined, undefined, { properties: this.properties });
    const types = new Map(accepted.nodes.map((n) => [n.id, n.data.outputType]));
    this.nodes = this.nodes.map((n) => {
      const astId = result.astIdsByNodeId[n.id];
      if (astId === undefined) return n;
      const outputType = types.get(astId) ?? n.data.outputType;
      return n.data.astId === astId && n.data.outputType === outputType ? n : { ...n, data: { ...n.data, astId, outputType } };
    });
    this.#formulaNodeIds = new Set(Object.keys(result.astIdsByNodeId));
    this.layout = formulaGraphLayoutFromNodes(this.nodes.filter((n) => this.#formulaNodeIds.has(n.id)));
    this.graphMessage = undefined;
    this.source = parsed.canonicalSource;
    this.diagnostics = [];
    this.canSave = true;
    this.#accept(parsed, false);
  }

  #dependencyDiagnostics(parsed: Extract<ReturnType<typeof parseFormula>, { ok: true }>, source: string): FormulaDiagnostic[] {
    const edited = this.currentProperty;
    if (!edited) return [];
    const whole = { start: 0, end: source.length };
    const cycleKey = parsed.dependencies.join('\u0000');
    if (this.#cycleMemo?.key !== cycleKey) this.#cycleMemo = { key: cycleKey, cycle: this.#findCycle(edited.id, parsed.dependencies) };
    const cycle = this.#cycleMemo.cycle;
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
    // The dependents see only the edited formula's output type: they are typed again when it changes.
    const planKey = JSON.stringify(parsed.outputType);
    if (this.#planMemo?.key !== planKey) {
      const config = { ...((edited.config as Record<string, unknown> | null | undefined) ?? {}), formula: this.#definitionOf(parsed) };
      const plan = this.#planRetype(this.#allProperties, edited.id, config);
      this.#planMemo = { key: planKey, diagnostics: plan.ok ? [] : plan.diagnostics };
    }
    return this.#planMemo.diagnostics.map((d) =>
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

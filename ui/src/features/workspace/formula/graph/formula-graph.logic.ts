// The graph view of a formula: the tree drawn as nodes that flow left to right into one Output node,
// with typed input ports, the automatic layout, the rules for new wires, and the conversion of the
// wiring back into a tree. Pure: no DOM, no node-graph component; the records have the shapes the
// node-graph component reads.
import {
  FORMULA_FUNCTIONS,
  FORMULA_OPERATORS,
  findFormulaFunction,
  type FormulaCatalogType,
  type FormulaFunctionDefinition,
  type FormulaOperatorDefinition,
} from '../catalog/formula-catalog.data';
import type { FormulaGraphLiteralKind, FormulaPaletteDragPayload, FormulaPaletteSelection } from '../catalog/formula-palette';
import { formatFormulaNumber, formulaNodeChildren, FORMULA_ROOT_ID } from '../formula-parser.logic';
import { inferFormulaType } from '../formula-inference.logic';
import {
  formulaPropertyDisplayName,
  type FormulaAstKind,
  type FormulaAstNode,
  type FormulaBinaryOperator,
  type FormulaLiteralValue,
  type FormulaPropertyDef,
  type FormulaUnaryOperator,
  type FormulaValueTypeKind,
} from '../formula-records';

export type { FormulaGraphLiteralKind };

export const FORMULA_OUTPUT_NODE_ID = 'formula.output';
export const FORMULA_GRAPH_NODE_TYPE = 'formula';
export const FORMULA_GRAPH_OUTPUT_HANDLE = 'output';
export const FORMULA_GRAPH_RESULT_HANDLE = 'input-result';
export const FORMULA_GRAPH_COLUMN_WIDTH = 260;
export const FORMULA_GRAPH_ROW_HEIGHT = 112;

/** The DOM event a node's editors report through: detail {nodeId, control, value}. */
export const FORMULA_GRAPH_CHANGE_EVENT = 'formula-graph-change';
export type FormulaGraphChangeControl = 'property' | 'literal-type' | 'literal-value';
export interface FormulaGraphChange {
  nodeId: string;
  control: FormulaGraphChangeControl;
  value: unknown;
}

export type FormulaGraphPortType = FormulaValueTypeKind | 'any' | 'same' | 'element';

export interface FormulaGraphPosition {
  x: number;
  y: number;
}

export interface FormulaGraphViewport {
  x: number;
  y: number;
  zoom: number;
}

export interface FormulaGraphInputPort {
  id: string;
  label: string;
  type: FormulaGraphPortType;
  required: boolean;
  dynamic: boolean;
}

export interface FormulaGraphPropertyOption {
  id: string;
  displayName: string;
  type: string;
}

export interface FormulaGraphNodeData {
  [key: string]: unknown;
  astId: string;
  kind: FormulaAstKind | 'output';
  label: string;
  detail: string;
  inputs: FormulaGraphInputPort[];
  outputType: FormulaGraphPortType;
  outputLabel: string;
  literalValue?: FormulaLiteralValue;
  propertyId?: string;
  propertyName?: string;
  propertyOptions?: FormulaGraphPropertyOption[];
  variableName?: string;
  unaryOperator?: FormulaUnaryOperator;
  binaryOperator?: FormulaBinaryOperator;
  functionName?: string;
}

export interface FormulaFlowNode {
  id: string;
  type: typeof FORMULA_GRAPH_NODE_TYPE;
  position: FormulaGraphPosition;
  selected: boolean;
  data: FormulaGraphNodeData;
  ariaLabel: string;
  draggable?: boolean;
  deletable?: boolean;
  selectable?: boolean;
  /** Written by the node-graph component. */
  measured?: { width?: number; height?: number };
  dragging?: boolean;
}

export interface FormulaGraphEdgeData {
  [key: string]: unknown;
  inputIndex: number;
  inputLabel: string;
}

export interface FormulaFlowEdge {
  id: string;
  type: 'smoothstep';
  source: string;
  sourceHandle: typeof FORMULA_GRAPH_OUTPUT_HANDLE;
  target: string;
  targetHandle: string;
  selectable: true;
  deletable: true;
  focusable: true;
  selected: boolean;
  ariaLabel: string;
  data: FormulaGraphEdgeData;
}

export type FormulaGraphNodeTemplate =
  | { kind: 'literal'; literalKind: FormulaGraphLiteralKind }
  | { kind: 'property'; property: FormulaPropertyDef }
  | { kind: 'variable'; name: string }
  | { kind: 'list' }
  | { kind: 'function'; definition: FormulaFunctionDefinition }
  | { kind: 'operator'; definition: FormulaOperatorDefinition };

export type FormulaGraphFailureCode = 'missing-output' | 'missing-node' | 'missing-input' | 'input-gap' | 'graph-cycle' | 'invalid-node';

export type FormulaGraphAstResult =
  { ok: true; ast: FormulaAstNode; astIdsByNodeId: Record<string, string> } | { ok: false; code: FormulaGraphFailureCode; message: string };

export interface FormulaGraphBindings {
  properties: readonly FormulaPropertyDef[];
}

/** A proposed wire as the node-graph component reports it. */
export interface FormulaGraphConnection {
  source: string | null | undefined;
  sourceHandle?: string | null;
  target: string | null | undefined;
  targetHandle?: string | null;
}

const EMPTY_SPAN = () => ({ start: 0, end: 0 });

// ---------------------------------------------------------------------------------------------------
// Port types

const PORT_TYPE_LABELS: Record<FormulaGraphPortType, string> = {
  unknown: 'Unknown',
  empty: 'Empty',
  boolean: 'Boolean',
  number: 'Number',
  text: 'Text',
  date: 'Date',
  'date-range': 'Date range',
  list: 'List',
  any: 'Any',
  same: 'Matching value',
  element: 'List item',
};

const PORT_TYPE_COLORS: Record<FormulaGraphPortType, string> = {
  boolean: 'var(--option-green)',
  number: 'var(--option-blue)',
  text: 'var(--option-pink)',
  date: 'var(--option-orange)',
  'date-range': 'var(--option-yellow)',
  list: 'var(--option-purple)',
  empty: 'var(--option-gray)',
  element: 'var(--option-cyan)',
  same: 'var(--accent-secondary)',
  any: 'var(--accent-primary)',
  unknown: 'var(--text-tertiary)',
};

export function formulaGraphPortTypeLabel(type: FormulaGraphPortType): string {
  return PORT_TYPE_LABELS[type] ?? PORT_TYPE_LABELS.unknown;
}

/** The theme colour of a port type, as a CSS value. */
export function formulaGraphPortColor(type: FormulaGraphPortType): string {
  return PORT_TYPE_COLORS[type] ?? PORT_TYPE_COLORS.unknown;
}

/** Whether a result of `source` may feed an input of `target`. */
export function formulaGraphPortTypesCompatible(source: FormulaGraphPortType, target: FormulaGraphPortType): boolean {
  if (target === 'any' || target === 'same' || target === 'element' || target === 'unknown') return true;
  if (source === 'unknown' || source === 'empty') return true;
  if (target === 'date-range') return source === 'date' || source === 'date-range';
  return source === target;
}

/** i for the handle "input-{i}" (a safe integer), else undefined. */
export function formulaGraphInputIndex(handle: string | null | undefined): number | undefined {
  if (typeof handle !== 'string') return undefined;
  const match = /^input-(\d+)$/.exec(handle);
  if (!match) return undefined;
  const index = Number(match[1]);
  return Number.isSafeInteger(index) ? index : undefined;
}

const inputId = (i: number) => `input-${i}`;

// ---------------------------------------------------------------------------------------------------
// Node descriptions

const BINARY_LABELS: Record<FormulaBinaryOperator, string> = {
  add: '+',
  subtract: '−',
  multiply: '×',
  divide: '÷',
  modulo: '%',
  power: '^',
  equal: '=',
  'not-equal': '≠',
  'less-than': '<',
  'less-than-or-equal': '≤',
  'greater-than': '>',
  'greater-than-or-equal': '≥',
  and: 'AND',
  or: 'OR',
};

const UNARY_LABELS: Record<FormulaUnaryOperator, string> = { positive: 'Positive', negative: 'Negative', not: 'NOT' };

function literalLabel(value: FormulaLiteralValue): { label: string; detail: string } {
  if (value === null || value === undefined) return { label: 'Empty', detail: 'null' };
  if (typeof value === 'string') return { label: 'Text', detail: value };
  if (typeof value === 'number') return { label: 'Number', detail: formatFormulaNumber(value) };
  return { label: 'Boolean', detail: value ? 'true' : 'false' };
}

function describe(node: FormulaAstNode): { label: string; detail: string } {
  switch (node.kind) {
    case 'literal':
      return literalLabel(node.value);
    case 'property':
      return { label: 'Property', detail: node.propertyName };
    case 'variable':
      return { label: 'Variable', detail: node.name };
    case 'list':
      return { label: 'List', detail: `${node.items.length} ${node.items.length === 1 ? 'item' : 'items'}` };
    case 'unary':
      return { label: UNARY_LABELS[node.operator] ?? 'NOT', detail: '' };
    case 'binary':
      return { label: BINARY_LABELS[node.operator] ?? '=', detail: '' };
    case 'conditional':
      return { label: 'Conditional', detail: 'if / else' };
    case 'call':
      return { label: node.functionName, detail: 'Function' };
  }
}

/** A parameter name as words: "whenTrue" → "When True". */
function parameterWords(name: string): string {
  const spaced = name.replace(/([a-z])([A-Z])/g, '$1 $2');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

function catalogPortType(type: FormulaCatalogType | undefined): FormulaGraphPortType {
  return (type ?? 'any') as FormulaGraphPortType;
}

function callInputLabel(definition: FormulaFunctionDefinition | undefined, i: number): string {
  if (!definition) return `Argument ${i + 1}`;
  if (definition.name === 'ifs') {
    if (i === 0) return 'Condition 1';
    return i % 2 === 0 ? `Condition ${i / 2 + 1} or fallback` : `Value ${(i + 1) / 2}`;
  }
  if (definition.name === 'lets') {
    if (i === 0) return 'Name 1';
    return i % 2 === 0 ? `Name ${i / 2 + 1} or expression` : `Value ${(i + 1) / 2}`;
  }
  const params = definition.parameters;
  if (params.length === 0) return `Argument ${i + 1}`;
  const index = Math.min(i, params.length - 1);
  const param = params[index];
  const words = parameterWords(param.name);
  if (param.repeating) {
    const firstRepeating = params.findIndex((p) => p.repeating);
    return `${words} ${i - firstRepeating + 1}`;
  }
  return param.optional ? `${words} (optional)` : words;
}

function callInputPort(definition: FormulaFunctionDefinition | undefined, i: number, count: number): FormulaGraphInputPort {
  const params = definition?.parameters ?? [];
  const param = params.length > 0 ? params[Math.min(i, params.length - 1)] : undefined;
  const variadic = !!definition && definition.maxArguments === undefined;
  return {
    id: inputId(i),
    label: callInputLabel(definition, i),
    type: catalogPortType(param?.type),
    required: definition ? i < definition.minArguments : true,
    dynamic: variadic && i === count - 1 && i >= (definition?.minArguments ?? 0),
  };
}

function callInputs(functionName: string, argumentCount: number): FormulaGraphInputPort[] {
  const definition = findFormulaFunction(functionName);
  let count: number;
  if (!definition) count = argumentCount;
  else if (definition.maxArguments === undefined) count = Math.max(definition.minArguments, argumentCount) + 1;
  else count = Math.max(argumentCount, definition.parameters.length);
  return Array.from({ length: count }, (_, i) => callInputPort(definition, i, count));
}

function listInputs(count: number): FormulaGraphInputPort[] {
  return Array.from({ length: count }, (_, i) => ({
    id: inputId(i),
    label: `Item ${i + 1}`,
    type: 'any' as const,
    required: false,
    dynamic: i === count - 1,
  }));
}

const port = (i: number, label: string, type: FormulaGraphPortType): FormulaGraphInputPort => ({
  id: inputId(i),
  label,
  type,
  required: true,
  dynamic: false,
});

const NUMBER_OPERATORS = new Set<FormulaBinaryOperator>(['subtract', 'multiply', 'divide', 'modulo', 'power']);

function nodeInputs(node: FormulaAstNode): FormulaGraphInputPort[] {
  switch (node.kind) {
    case 'literal':
    case 'property':
    case 'variable':
      return [];
    case 'list':
      return listInputs(node.items.length + 1);
    case 'unary':
      return [port(0, 'Value', node.operator === 'not' ? 'boolean' : 'number')];
    case 'binary': {
      const type: FormulaGraphPortType = NUMBER_OPERATORS.has(node.operator)
        ? 'number'
        : node.operator === 'and' || node.operator === 'or'
          ? 'boolean'
          : 'any';
      return [port(0, 'Left', type), port(1, 'Right', type)];
    }
    case 'conditional':
      return [port(0, 'Condition', 'boolean'), port(1, 'When true', 'same'), port(2, 'When false', 'same')];
    case 'call':
      return callInputs(node.functionName, node.arguments.length);
  }
}

/** The label a wire into input i of a node carries. */
function wireInputLabel(node: FormulaGraphNodeData, i: number): string {
  switch (node.kind) {
    case 'list':
      return `Item ${i + 1}`;
    case 'unary':
      return 'Value';
    case 'binary':
      return i === 0 ? 'Left' : 'Right';
    case 'conditional':
      return ['Condition', 'True', 'False'][i] ?? 'Condition';
    case 'call': {
      const params = findFormulaFunction(node.functionName ?? '')?.parameters ?? [];
      return params.length > 0 ? params[Math.min(i, params.length - 1)].name : `Argument ${i + 1}`;
    }
    case 'output':
      return 'Formula';
    default:
      return `Argument ${i + 1}`;
  }
}

function propertyOptions(properties: readonly FormulaPropertyDef[]): FormulaGraphPropertyOption[] {
  return properties.map((p) => ({ id: p.id, displayName: formulaPropertyDisplayName(p), type: p.type }));
}

/** The result type of a subtree alone: no variables in scope. */
function subtreeType(node: FormulaAstNode, properties: readonly FormulaPropertyDef[]): FormulaGraphPortType {
  return inferFormulaType(node, properties).outputType.kind;
}

function nodeData(node: FormulaAstNode, astId: string, bindings: FormulaGraphBindings): FormulaGraphNodeData {
  const { label, detail } = describe(node);
  const data: FormulaGraphNodeData = {
    astId,
    kind: node.kind,
    label,
    detail,
    inputs: nodeInputs(node),
    outputType: subtreeType(node, bindings.properties),
    outputLabel: 'Result',
  };
  switch (node.kind) {
    case 'literal':
      data.literalValue = node.value;
      break;
    case 'property':
      data.propertyId = node.propertyId;
      data.propertyName = node.propertyName;
      data.propertyOptions = propertyOptions(bindings.properties);
      break;
    case 'variable':
      data.variableName = node.name;
      break;
    case 'unary':
      data.unaryOperator = node.operator;
      break;
    case 'binary':
      data.binaryOperator = node.operator;
      break;
    case 'call':
      data.functionName = node.functionName;
      break;
  }
  return data;
}

function ariaLabel(data: FormulaGraphNodeData): string {
  return data.detail ? `${data.label}: ${data.detail}` : data.label;
}

function flowNode(id: string, position: FormulaGraphPosition, data: FormulaGraphNodeData, selected: boolean): FormulaFlowNode {
  return { id, type: FORMULA_GRAPH_NODE_TYPE, position: { x: position.x, y: position.y }, selected, data, ariaLabel: ariaLabel(data) };
}

function outputNode(position: FormulaGraphPosition, rootType: FormulaGraphPortType, selected: boolean): FormulaFlowNode {
  const data: FormulaGraphNodeData = {
    astId: FORMULA_OUTPUT_NODE_ID,
    kind: 'output',
    label: 'Output',
    detail: 'Formula result',
    inputs: [{ id: FORMULA_GRAPH_RESULT_HANDLE, label: 'Formula', type: 'any', required: true, dynamic: false }],
    outputType: rootType,
    outputLabel: '',
  };
  return {
    id: FORMULA_OUTPUT_NODE_ID,
    type: FORMULA_GRAPH_NODE_TYPE,
    position: { x: position.x, y: position.y },
    selected,
    data,
    ariaLabel: 'Formula output',
    draggable: false,
    deletable: false,
    selectable: true,
  };
}

function flowEdge(
  id: string,
  source: string,
  target: string,
  targetHandle: string,
  inputIndex: number,
  inputLabel: string,
  ariaLabel: string,
  selected: boolean,
): FormulaFlowEdge {
  return {
    id,
    type: 'smoothstep',
    source,
    sourceHandle: FORMULA_GRAPH_OUTPUT_HANDLE,
    target,
    targetHandle,
    selectable: true,
    deletable: true,
    focusable: true,
    selected,
    ariaLabel,
    data: { inputIndex, inputLabel },
  };
}

// ---------------------------------------------------------------------------------------------------
// Projection

/** The depth of a tree: 0 for a leaf, else one more than its deepest child. */
function depthOf(node: FormulaAstNode): number {
  let deepest = -1;
  for (const [, child] of formulaNodeChildren(node)) deepest = Math.max(deepest, depthOf(child));
  return deepest + 1;
}

/**
 * The graph of a tree: one node per tree node keyed by its id, wires from each child to its parent,
 * and the Output node. Stored positions win; the rest are laid out in columns by distance from the
 * root and in rows by leaf order, each parent centred on its children.
 */
export function projectFormulaAst(
  tree: FormulaAstNode,
  layout: Readonly<Record<string, FormulaGraphPosition>> = {},
  selectedNodeId: string | undefined = undefined,
  selectedEdgeId: string | undefined = undefined,
  bindings: FormulaGraphBindings = { properties: [] },
): { nodes: FormulaFlowNode[]; edges: FormulaFlowEdge[] } {
  const nodes: FormulaFlowNode[] = [];
  const edges: FormulaFlowEdge[] = [];
  const depth = depthOf(tree);
  let leaves = 0;
  const stored = (id: string): FormulaGraphPosition | undefined => {
    const p = Object.prototype.hasOwnProperty.call(layout, id) ? layout[id] : undefined;
    return p && Number.isFinite(p.x) && Number.isFinite(p.y) ? p : undefined;
  };

  const visit = (node: FormulaAstNode, r: number): number => {
    const children = formulaNodeChildren(node);
    const ys = children.map(([, child]) => visit(child, r + 1));
    const defaultY = ys.length === 0 ? FORMULA_GRAPH_ROW_HEIGHT * leaves++ : ys.reduce((a, b) => a + b, 0) / ys.length;
    const position = stored(node.id) ?? { x: (depth - r) * FORMULA_GRAPH_COLUMN_WIDTH, y: defaultY };
    const data = nodeData(node, node.id, bindings);
    nodes.push(flowNode(node.id, position, data, node.id === selectedNodeId));
    children.forEach(([, child], i) => {
      const id = `${child.id}->${node.id}:${i}`;
      const label = data.inputs[i]?.label ?? wireInputLabel(data, i);
      edges.push(
        flowEdge(
          id,
          child.id,
          node.id,
          inputId(i),
          i,
          wireInputLabel(data, i),
          `${label} input to ${data.label}. Press Delete to disconnect.`,
          id === selectedEdgeId,
        ),
      );
    });
    return position.y;
  };

  const rootY = visit(tree, 0);
  const rootType = nodes[nodes.length - 1]?.data.outputType ?? 'unknown';
  nodes.push(outputNode({ x: (depth + 1) * FORMULA_GRAPH_COLUMN_WIDTH, y: rootY }, rootType, selectedNodeId === FORMULA_OUTPUT_NODE_ID));
  const resultId = `${tree.id}->${FORMULA_OUTPUT_NODE_ID}:result`;
  edges.push(
    flowEdge(
      resultId,
      tree.id,
      FORMULA_OUTPUT_NODE_ID,
      FORMULA_GRAPH_RESULT_HANDLE,
      0,
      'Formula',
      'Formula result. Press Delete to disconnect.',
      resultId === selectedEdgeId,
    ),
  );
  return { nodes, edges };
}

/** The node with that id, searched depth-first. */
export function findFormulaNode(tree: FormulaAstNode | undefined, id: string): FormulaAstNode | undefined {
  if (!tree) return undefined;
  if (tree.id === id) return tree;
  for (const [, child] of formulaNodeChildren(tree)) {
    const found = findFormulaNode(child, id);
    if (found) return found;
  }
  return undefined;
}

/** Each node's position keyed by its `astId`. */
export function formulaGraphLayoutFromNodes(nodes: readonly FormulaFlowNode[]): Record<string, FormulaGraphPosition> {
  const layout: Record<string, FormulaGraphPosition> = {};
  for (const node of nodes) {
    if (node.id === FORMULA_OUTPUT_NODE_ID) continue;
    layout[node.data.astId] = { x: node.position.x, y: node.position.y };
  }
  return layout;
}

// ---------------------------------------------------------------------------------------------------
// New nodes

export function formulaGraphLiteralDefault(kind: FormulaGraphLiteralKind): FormulaLiteralValue {
  switch (kind) {
    case 'empty':
      return null;
    case 'text':
      return '';
    case 'number':
      return 0;
    case 'boolean':
      return false;
  }
}

function emptyLiteral(id: string): FormulaAstNode {
  return { kind: 'literal', id, span: EMPTY_SPAN(), value: null };
}

const OPERATOR_BINARY: Record<string, FormulaBinaryOperator> = {
  add: 'add',
  subtract: 'subtract',
  multiply: 'multiply',
  divide: 'divide',
  modulo: 'modulo',
  power: 'power',
  and: 'and',
  or: 'or',
  comparison: 'equal',
};

function templateTree(id: string, template: FormulaGraphNodeTemplate): FormulaAstNode {
  const span = EMPTY_SPAN();
  switch (template.kind) {
    case 'literal':
      return { kind: 'literal', id, span, value: formulaGraphLiteralDefault(template.literalKind) };
    case 'property':
      return { kind: 'property', id, span, propertyId: template.property.id, propertyName: formulaPropertyDisplayName(template.property) };
    case 'variable':
      return { kind: 'variable', id, span, name: template.name };
    case 'list':
      return { kind: 'list', id, span, items: [] };
    case 'function':
      return { kind: 'call', id, span, functionName: template.definition.name, arguments: [] };
    case 'operator': {
      const name = template.definition.name;
      if (name === 'not') return { kind: 'unary', id, span, operator: 'not', operand: emptyLiteral(`${id}.operand`) };
      if (name === 'conditional') {
        return {
          kind: 'conditional',
          id,
          span,
          whenTrue: emptyLiteral(`${id}.true`),
          whenFalse: emptyLiteral(`${id}.false`),
          condition: emptyLiteral(`${id}.condition`),
        };
      }
      const operator = OPERATOR_BINARY[name] ?? 'equal';
      return { kind: 'binary', id, span, operator, left: emptyLiteral(`${id}.left`), right: emptyLiteral(`${id}.right`) };
    }
  }
}

/** A new unconnected, selected node made from a template. */
export function createFormulaGraphNode(
  id: string,
  template: FormulaGraphNodeTemplate,
  position: FormulaGraphPosition,
  properties: readonly FormulaPropertyDef[],
): FormulaFlowNode {
  const tree = templateTree(id, template);
  const data = nodeData(tree, id, { properties });
  if (template.kind === 'function' && template.definition.maxArguments === undefined) {
    const shown = template.definition.minArguments;
    data.inputs = Array.from({ length: shown }, (_, i) => callInputPort(template.definition, i, shown));
  }
  return flowNode(id, position, data, true);
}

/** The template a palette item stands for. */
export function formulaGraphTemplateFromSelection(selection: FormulaPaletteSelection): FormulaGraphNodeTemplate {
  switch (selection.kind) {
    case 'property':
      return { kind: 'property', property: selection.property };
    case 'function':
      return { kind: 'function', definition: selection.definition };
    case 'operator':
      return { kind: 'operator', definition: selection.definition };
    case 'literal':
      return { kind: 'literal', literalKind: selection.literalKind };
    case 'list':
      return { kind: 'list' };
  }
}

/**
 * The template a dropped payload stands for, or undefined when it names a property that is not
 * among `properties`, or a function or operator that the catalog has not under that exact name.
 */
export function formulaGraphTemplateFromPayload(
  payload: FormulaPaletteDragPayload,
  properties: readonly FormulaPropertyDef[],
): FormulaGraphNodeTemplate | undefined {
  switch (payload.kind) {
    case 'property': {
      const property = properties.find((p) => p.id === payload.propertyId);
      return property ? { kind: 'property', property } : undefined;
    }
    case 'function': {
      const definition = FORMULA_FUNCTIONS.find((f) => f.name === payload.functionName);
      return definition ? { kind: 'function', definition } : undefined;
    }
    case 'operator': {
      const definition = FORMULA_OPERATORS.find((o) => o.name === payload.operatorName);
      return definition ? { kind: 'operator', definition } : undefined;
    }
    case 'literal':
      return { kind: 'literal', literalKind: payload.literalKind };
    case 'list':
      return { kind: 'list' };
  }
}

/** A node of a template at an existing id, position and selection (for edits on the node). */
export function replaceFormulaGraphNode(
  node: FormulaFlowNode,
  tree: FormulaAstNode,
  properties: readonly FormulaPropertyDef[],
): FormulaFlowNode {
  const next = flowNode(node.id, node.position, nodeData(tree, node.data.astId, { properties }), node.selected);
  // The drawn box stays the same element: its last measurement carries over (the component shows a
  // node only once it has one, and measures again only when the box changes size).
  if (node.measured) next.measured = { ...node.measured };
  return next;
}

/** A tree of one literal, for an edited literal node. */
export function formulaGraphLiteralTree(id: string, value: FormulaLiteralValue): FormulaAstNode {
  return { kind: 'literal', id, span: EMPTY_SPAN(), value };
}

/** A tree of one property reference, for an edited property node. */
export function formulaGraphPropertyTree(id: string, property: FormulaPropertyDef): FormulaAstNode {
  return { kind: 'property', id, span: EMPTY_SPAN(), propertyId: property.id, propertyName: formulaPropertyDisplayName(property) };
}

// ---------------------------------------------------------------------------------------------------
// Growing inputs

function wiredIndices(nodeId: string, edges: readonly FormulaFlowEdge[]): Set<number> {
  const wired = new Set<number>();
  for (const edge of edges) {
    if (edge.target !== nodeId) continue;
    const i = formulaGraphInputIndex(edge.targetHandle);
    if (i !== undefined) wired.add(i);
  }
  return wired;
}

function sameInputs(a: readonly FormulaGraphInputPort[], b: readonly FormulaGraphInputPort[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (p, i) =>
        p.id === b[i].id && p.label === b[i].label && p.type === b[i].type && p.required === b[i].required && p.dynamic === b[i].dynamic,
    )
  );
}

/** Recomputes the inputs of list nodes and of variadic calls; unchanged nodes are returned as they were. */
export function normalizeFormulaGraphInputs(nodes: readonly FormulaFlowNode[], edges: readonly FormulaFlowEdge[]): FormulaFlowNode[] {
  return nodes.map((node) => {
    let inputs: FormulaGraphInputPort[] | undefined;
    if (node.data.kind === 'list') {
      const wired = wiredIndices(node.id, edges);
      const h = wired.size > 0 ? Math.max(...wired) : -1;
      inputs = listInputs(Math.max(1, h + 2));
      const detail = `${wired.size} ${wired.size === 1 ? 'item' : 'items'}`;
      if (detail !== node.data.detail) {
        const data = { ...node.data, detail, inputs };
        return { ...node, data, ariaLabel: ariaLabel(data) };
      }
    } else if (node.data.kind === 'call') {
      const definition = findFormulaFunction(node.data.functionName ?? '');
      if (!definition || definition.maxArguments !== undefined) return node;
      const wired = wiredIndices(node.id, edges);
      const h = wired.size > 0 ? Math.max(...wired) : -1;
      let count = Math.max(definition.minArguments, h + 1);
      if (count >= 1 && Array.from({ length: count }, (_, i) => wired.has(i)).every(Boolean)) count += 1;
      inputs = Array.from({ length: count }, (_, i) => callInputPort(definition, i, count));
    }
    if (!inputs || sameInputs(inputs, node.data.inputs)) return node;
    return { ...node, data: { ...node.data, inputs } };
  });
}

// ---------------------------------------------------------------------------------------------------
// Connecting

export type FormulaGraphConnectionCheck =
  | { ok: true; inputIndex: number; input: FormulaGraphInputPort; source: FormulaFlowNode; target: FormulaFlowNode }
  | { ok: false; message: string };

/** Tests a proposed wire against the graph; the first failed rule gives the message. */
export function checkFormulaGraphConnection(
  nodes: readonly FormulaFlowNode[],
  edges: readonly FormulaFlowEdge[],
  connection: FormulaGraphConnection,
): FormulaGraphConnectionCheck {
  const fail = (message: string) => ({ ok: false as const, message });
  if (
    connection.sourceHandle !== FORMULA_GRAPH_OUTPUT_HANDLE ||
    typeof connection.targetHandle !== 'string' ||
    !connection.targetHandle.startsWith('input-')
  ) {
    return fail('Drag from a labeled output to a labeled input.');
  }
  const source = nodes.find((n) => n.id === connection.source);
  if (!source || source.id === FORMULA_OUTPUT_NODE_ID) return fail('The source node is no longer available.');
  const target = nodes.find((n) => n.id === connection.target);
  if (!target) return fail('The target node is no longer available.');
  const input = target.data.inputs.find((p) => p.id === connection.targetHandle);
  if (!input) return fail('Connect the result to a labeled input handle.');
  if (edges.some((e) => e.target === target.id && e.targetHandle === input.id)) {
    return fail(`${input.label} is already connected. Disconnect it first.`);
  }
  if (edges.some((e) => e.source === source.id)) return fail('A node output can feed one input. Duplicate the node to reuse it.');
  if (!formulaGraphPortTypesCompatible(source.data.outputType, input.type)) {
    return fail(`${input.label} expects ${input.type}, but ${source.data.label} returns ${source.data.outputType}.`);
  }
  // Following the wires from the target towards Output must not reach the source.
  const seen = new Set<string>();
  let current: string | undefined = target.id;
  while (current !== undefined && !seen.has(current)) {
    if (current === source.id) return fail('Formula graph connections cannot form a cycle.');
    seen.add(current);
    const from: string = current;
    current = edges.find((e) => e.source === from)?.target;
  }
  const inputIndex = input.id === FORMULA_GRAPH_RESULT_HANDLE ? 0 : formulaGraphInputIndex(input.id);
  if (inputIndex === undefined) return fail('Connect the result to a labeled input handle.');
  return { ok: true, inputIndex, input, source, target };
}

/** The wire an accepted connection becomes. */
export function formulaGraphEdgeFor(check: Extract<FormulaGraphConnectionCheck, { ok: true }>): FormulaFlowEdge {
  const { source, target, input, inputIndex } = check;
  const ariaLabel =
    target.id === FORMULA_OUTPUT_NODE_ID
      ? 'Formula result. Press Delete to disconnect.'
      : `${input.label} input to ${target.data.label}. Press Delete to disconnect.`;
  return flowEdge(
    `${source.id}->${target.id}:${input.id}`,
    source.id,
    target.id,
    input.id,
    inputIndex,
    wireInputLabel(target.data, inputIndex),
    ariaLabel,
    false,
  );
}

// ---------------------------------------------------------------------------------------------------
// Graph to tree

class GraphFailure extends Error {
  constructor(
    readonly code: FormulaGraphFailureCode,
    message: string,
  ) {
    super(message);
  }
}

function childSegment(kind: FormulaGraphNodeData['kind'], k: number): string {
  switch (kind) {
    case 'list':
      return `item.${k}`;
    case 'unary':
      return 'operand';
    case 'binary':
      return k === 0 ? 'left' : 'right';
    case 'conditional':
      return ['condition', 'true', 'false'][k] ?? `argument.${k}`;
    default:
      return `argument.${k}`;
  }
}

/** The tree the wiring into Output describes, with the ids the parser gives the same shape. */
export function formulaAstFromGraph(nodes: readonly FormulaFlowNode[], edges: readonly FormulaFlowEdge[]): FormulaGraphAstResult {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const incoming = new Map<string, FormulaFlowEdge>();
  for (const edge of edges) incoming.set(`${edge.target}\u0000${edge.targetHandle}`, edge);
  const result = incoming.get(`${FORMULA_OUTPUT_NODE_ID}\u0000${FORMULA_GRAPH_RESULT_HANDLE}`);
  if (!result) return { ok: false, code: 'missing-output', message: 'Connect one node to the Output node.' };

  const astIdsByNodeId: Record<string, string> = {};
  const path = new Set<string>();
  const incomplete = () => new GraphFailure('invalid-node', 'The connected Formula graph is incomplete.');

  const build = (nodeId: string, treeId: string): FormulaAstNode => {
    if (path.has(nodeId)) throw new GraphFailure('graph-cycle', 'Formula graph connections cannot form a cycle.');
    const node = byId.get(nodeId);
    if (!node || node.id === FORMULA_OUTPUT_NODE_ID)
      throw new GraphFailure('missing-node', 'A connected Formula node is no longer available.');
    astIdsByNodeId[node.id] = treeId;
    path.add(nodeId);
    const data = node.data;
    const children: FormulaAstNode[] = [];
    let gap = false;
    for (const input of data.inputs) {
      const wire = incoming.get(`${node.id}\u0000${input.id}`);
      if (!wire) {
        if (input.required) throw new GraphFailure('missing-input', `${data.label} needs its ${input.label} input.`);
        gap = true;
        continue;
      }
      if (gap) throw new GraphFailure('input-gap', `Wire ${data.label} inputs in order without gaps.`);
      children.push(build(wire.source, `${treeId}.${childSegment(data.kind, children.length)}`));
    }
    path.delete(nodeId);
    const span = EMPTY_SPAN();
    switch (data.kind) {
      case 'literal':
        return { kind: 'literal', id: treeId, span, value: data.literalValue ?? null };
      case 'property':
        if (!data.propertyId || !data.propertyName) throw new GraphFailure('invalid-node', 'Choose a property for the Property node.');
        return { kind: 'property', id: treeId, span, propertyId: data.propertyId, propertyName: data.propertyName };
      case 'variable':
        return { kind: 'variable', id: treeId, span, name: data.variableName || 'current' };
      case 'list':
        return { kind: 'list', id: treeId, span, items: children };
      case 'unary':
        if (children.length < 1) throw incomplete();
        return { kind: 'unary', id: treeId, span, operator: data.unaryOperator ?? 'not', operand: children[0] };
      case 'binary':
        if (children.length < 2) throw incomplete();
        return { kind: 'binary', id: treeId, span, operator: data.binaryOperator ?? 'equal', left: children[0], right: children[1] };
      case 'conditional':
        if (children.length < 3) throw incomplete();
        return { kind: 'conditional', id: treeId, span, whenTrue: children[1], whenFalse: children[2], condition: children[0] };
      case 'call':
        if (!data.functionName) throw incomplete();
        return { kind: 'call', id: treeId, span, functionName: data.functionName, arguments: children };
      default:
        throw incomplete();
    }
  };

  try {
    const ast = build(result.source, FORMULA_ROOT_ID);
    return { ok: true, ast, astIdsByNodeId };
  } catch (error) {
    if (error instanceof GraphFailure) return { ok: false, code: error.code, message: error.message };
    if (error instanceof RangeError) return { ok: false, code: 'invalid-node', message: 'The connected Formula graph is incomplete.' };
    throw error;
  }
}

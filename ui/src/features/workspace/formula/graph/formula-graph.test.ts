import { describe, expect, it } from 'vitest';
import { FORMULA_FUNCTIONS, FORMULA_OPERATORS } from '../catalog/formula-catalog.data';
import { assignFormulaNodeIds, formulaNodeChildren, parseFormula, parseFormulaTree } from '../formula-parser.logic';
import type { FormulaAstNode, FormulaPropertyDef } from '../formula-records';
import { FormulaEditorController, type FormulaDefinition } from '../editor/formula-editor.controller.svelte';
import {
  checkFormulaGraphConnection,
  createFormulaGraphNode,
  formulaAstFromGraph,
  formulaGraphInputIndex,
  formulaGraphPortColor,
  formulaGraphPortTypeLabel,
  formulaGraphPortTypesCompatible,
  normalizeFormulaGraphInputs,
  projectFormulaAst,
  FORMULA_OUTPUT_NODE_ID,
  type FormulaFlowEdge,
  type FormulaFlowNode,
} from './formula-graph.logic';

const NAME: FormulaPropertyDef = { id: 'p-name', name: 'p-name', displayName: 'Name', type: 'text' };
const SCORE: FormulaPropertyDef = { id: 'p-score', name: 'p-score', displayName: 'Score', type: 'number' };
const DONE: FormulaPropertyDef = { id: 'p-done', name: 'p-done', displayName: 'Done', type: 'checkbox' };
const PROPERTIES = [NAME, SCORE, DONE];

const fn = (name: string) => FORMULA_FUNCTIONS.find((f) => f.name === name)!;
const op = (name: string) => FORMULA_OPERATORS.find((o) => o.name === name)!;
/** A property as the palette offers it. */
const paletteProperty = (p: FormulaPropertyDef) => ({
  kind: 'property' as const,
  property: { id: p.id, displayName: p.displayName!, type: p.type },
});

function parsed(source: string) {
  const result = parseFormula(source, PROPERTIES);
  if (!result.ok) throw new Error(`fixture does not parse: ${source}: ${result.diagnostics[0]?.message}`);
  return result;
}

/** A tree without spans, for comparing shapes and ids. */
function shape(node: FormulaAstNode): unknown {
  const { span: _span, ...rest } = node as FormulaAstNode & Record<string, unknown>;
  const out: Record<string, unknown> = { ...rest };
  for (const [key, value] of Object.entries(out)) {
    if (Array.isArray(value)) out[key] = value.map((v) => (v && typeof v === 'object' && 'kind' in v ? shape(v as FormulaAstNode) : v));
    else if (value && typeof value === 'object' && 'kind' in value && 'id' in value) out[key] = shape(value as FormulaAstNode);
  }
  return out;
}

function ids(node: FormulaAstNode, out: string[] = []): string[] {
  out.push(node.id);
  for (const [, child] of formulaNodeChildren(node)) ids(child, out);
  return out;
}

const connection = (source: string, target: string, targetHandle: string, sourceHandle = 'output') => ({
  source,
  sourceHandle,
  target,
  targetHandle,
});

describe('graph to tree', () => {
  // Each formula is projected to a graph and converted back: the tree is the parser's, ids included.
  it.each([
    '1 + 2',
    'if(prop("Score") > 1, "a", "b")',
    '[1, 2, 3].map(current * 2)',
    'prop("Done") ? prop("Name") : "none"',
    'not prop("Done") and prop("Score") <= 3',
    '-prop("Score") ^ 2 % 7',
    'min(1, 2, 3)',
    'ifs(prop("Score") > 90, "A", prop("Score") > 80, "B", "C")',
    'lets(a, 1, b, 2, a + b)',
    'dateAdd(now(), 1, "days")',
    'round(prop("Score") / 3)',
    'concat([1], [2, 3]).sort()',
    '[[1], [2]].flat()',
    'prop("Name").trim().lower() == "x" or empty([])',
    '"x"',
  ])('%s', (source) => {
    const { ast } = parsed(source);
    const graph = projectFormulaAst(ast, {}, undefined, undefined, { properties: PROPERTIES });
    const back = formulaAstFromGraph(graph.nodes, graph.edges);
    if (!back.ok) throw new Error(back.message);
    expect(shape(back.ast)).toEqual(shape(ast));
    // The parser's own id assignment gives the same ids to the converted tree.
    const reassigned = assignFormulaNodeIds(structuredClone(back.ast));
    expect(ids(back.ast)).toEqual(ids(reassigned));
    expect(ids(back.ast)).toEqual(ids(ast));
    // Projected nodes are keyed by tree id, so every graph node maps to its own id.
    for (const [nodeId, treeId] of Object.entries(back.astIdsByNodeId)) expect(treeId).toBe(nodeId);
    expect(Object.keys(back.astIdsByNodeId).length).toBe(graph.nodes.length - 1);
  });

  it('gives new nodes wired by hand the ids the parser gives the printed formula', () => {
    const c = new FormulaEditorController(PROPERTIES, null);
    c.deleteGraphNode('formula.root');
    const cond = c.addPaletteNode({ kind: 'operator', definition: op('conditional') });
    const gt = c.addPaletteNode({ kind: 'operator', definition: op('comparison') });
    const score = c.addPaletteNode(paletteProperty(SCORE));
    const three = c.addPaletteNode({ kind: 'literal', literalKind: 'number' });
    const upper = c.addPaletteNode({ kind: 'function', definition: fn('upper') });
    const name = c.addPaletteNode(paletteProperty(NAME));
    const other = c.addPaletteNode({ kind: 'literal', literalKind: 'text' });
    c.replaceLiteralValue(three.id, 3);
    c.replaceLiteralValue(other.id, 'low');
    for (const [source, target, handle] of [
      [score.id, gt.id, 'input-0'],
      [three.id, gt.id, 'input-1'],
      [gt.id, cond.id, 'input-0'],
      [name.id, upper.id, 'input-0'],
      [upper.id, cond.id, 'input-1'],
      [other.id, cond.id, 'input-2'],
      [cond.id, FORMULA_OUTPUT_NODE_ID, 'input-result'],
    ]) {
      expect(c.connectNodes(connection(source, target, handle)), c.graphMessage).toBe(true);
    }
    expect(c.source).toBe('prop("Score") == 3 ? upper(prop("Name")) : "low"');
    expect(c.canSave).toBe(true);
    const expected = parsed(c.source).ast;
    expect(ids(c.tree!)).toEqual(ids(expected));
    const astIds = Object.fromEntries(c.nodes.map((n) => [n.id, n.data.astId]));
    expect(astIds[cond.id]).toBe('formula.root');
    expect(astIds[gt.id]).toBe('formula.root.condition');
    expect(astIds[three.id]).toBe('formula.root.condition.right');
    expect(astIds[name.id]).toBe('formula.root.true.argument.0');
    expect(astIds[other.id]).toBe('formula.root.false');
    // The layout holds exactly the formula's nodes, keyed by tree id.
    expect(Object.keys(c.layout).sort()).toEqual(ids(expected).sort());
    expect(c.definitionForSave()?.layout['formula.root.true']).toEqual(upper.position);
  });

  it('names each failure', () => {
    const { ast } = parsed('[1, 2]');
    const g = projectFormulaAst(ast, {}, undefined, undefined, { properties: PROPERTIES });
    const without = (id: string) => g.edges.filter((e) => e.id !== id);
    const cases: Array<[string, FormulaFlowNode[], FormulaFlowEdge[], string, string]> = [
      [
        'no wire into Output',
        g.nodes,
        without('formula.root->formula.output:result'),
        'missing-output',
        'Connect one node to the Output node.',
      ],
      ['a gap', g.nodes, without('formula.root.item.0->formula.root:0'), 'input-gap', 'Wire List inputs in order without gaps.'],
      [
        'a wired node that is gone',
        g.nodes.filter((n) => n.id !== 'formula.root.item.1'),
        g.edges,
        'missing-node',
        'A connected Formula node is no longer available.',
      ],
      [
        'Output wired into itself',
        g.nodes,
        [...without('formula.root->formula.output:result'), { ...g.edges.at(-1)!, source: FORMULA_OUTPUT_NODE_ID }],
        'missing-node',
        'A connected Formula node is no longer available.',
      ],
    ];
    for (const [what, nodes, edges, code, message] of cases) {
      expect(formulaAstFromGraph(nodes, edges), what).toEqual({ ok: false, code, message });
    }
    // A required input left open; a property node without a property; a wiring loop.
    const plus = parsed('1 + 2');
    const pg = projectFormulaAst(plus.ast, {}, undefined, undefined, { properties: PROPERTIES });
    expect(
      formulaAstFromGraph(
        pg.nodes,
        pg.edges.filter((e) => e.target !== 'formula.root' || e.targetHandle !== 'input-1'),
      ),
    ).toEqual({
      ok: false,
      code: 'missing-input',
      message: '+ needs its Right input.',
    });
    const prop = projectFormulaAst(parsed('prop("Name")').ast, {}, undefined, undefined, { properties: PROPERTIES });
    const blank = prop.nodes.map((n) => (n.id === 'formula.root' ? { ...n, data: { ...n.data, propertyId: undefined } } : n));
    expect(formulaAstFromGraph(blank, prop.edges)).toMatchObject({
      ok: false,
      code: 'invalid-node',
      message: 'Choose a property for the Property node.',
    });
    const loop = [
      ...pg.edges.filter((e) => e.target !== 'formula.root' || e.targetHandle !== 'input-0'),
      { ...pg.edges[0], source: 'formula.root', id: 'loop' },
    ];
    expect(formulaAstFromGraph(pg.nodes, loop)).toMatchObject({
      ok: false,
      code: 'graph-cycle',
      message: 'Formula graph connections cannot form a cycle.',
    });
  });
});

describe('projection and layout', () => {
  it('lays 1 + 2 out in columns and rows', () => {
    const g = projectFormulaAst(parsed('1 + 2').ast, {}, 'formula.root', undefined, { properties: PROPERTIES });
    const at = Object.fromEntries(g.nodes.map((n) => [n.id, n.position]));
    expect(at).toEqual({
      'formula.root.left': { x: 0, y: 0 },
      'formula.root.right': { x: 0, y: 112 },
      'formula.root': { x: 260, y: 56 },
      [FORMULA_OUTPUT_NODE_ID]: { x: 520, y: 56 },
    });
    expect(g.edges.map((e) => [e.id, e.targetHandle, e.ariaLabel])).toEqual([
      ['formula.root.left->formula.root:0', 'input-0', 'Left input to +. Press Delete to disconnect.'],
      ['formula.root.right->formula.root:1', 'input-1', 'Right input to +. Press Delete to disconnect.'],
      ['formula.root->formula.output:result', 'input-result', 'Formula result. Press Delete to disconnect.'],
    ]);
    const root = g.nodes.find((n) => n.id === 'formula.root')!;
    expect(root.selected).toBe(true);
    expect(root.data).toMatchObject({ label: '+', detail: '', outputType: 'number', binaryOperator: 'add' });
    expect(g.nodes.find((n) => n.id === 'formula.root.left')!.ariaLabel).toBe('Number: 1');
    const output = g.nodes.at(-1)!;
    expect(output).toMatchObject({ draggable: false, deletable: false, selectable: true, ariaLabel: 'Formula output' });
  });

  it('moves only the node with a stored position; Output follows the root', () => {
    const g = projectFormulaAst(parsed('1 + 2').ast, { 'formula.root': { x: 400, y: 300 } }, undefined, undefined, {
      properties: PROPERTIES,
    });
    const at = Object.fromEntries(g.nodes.map((n) => [n.id, n.position]));
    expect(at['formula.root']).toEqual({ x: 400, y: 300 });
    expect(at['formula.root.left']).toEqual({ x: 0, y: 0 });
    expect(at['formula.root.right']).toEqual({ x: 0, y: 112 });
    expect(at[FORMULA_OUTPUT_NODE_ID]).toEqual({ x: 520, y: 300 });
    // A moved child pulls its parent's default row.
    const moved = projectFormulaAst(parsed('1 + 2').ast, { 'formula.root.right': { x: 0, y: 312 } }, undefined, undefined, {
      properties: PROPERTIES,
    });
    expect(moved.nodes.find((n) => n.id === 'formula.root')!.position).toEqual({ x: 260, y: 156 });
  });

  it('describes ports and labels from the catalog', () => {
    const g = projectFormulaAst(parsed('ifs(prop("Done"), 1, 2).round(1) + max(1, 2)').ast, {}, undefined, undefined, {
      properties: PROPERTIES,
    });
    const node = (id: string) => g.nodes.find((n) => n.id === id)!.data;
    expect(node('formula.root.left').inputs.map((p) => p.label)).toEqual(['Number', 'Places (optional)']);
    expect(node('formula.root.left.argument.0').inputs.map((p) => [p.label, p.required, p.dynamic])).toEqual([
      ['Condition 1', true, false],
      ['Value 1', true, false],
      ['Condition 2 or fallback', true, false],
      ['Value 2', false, true],
    ]);
    expect(node('formula.root.right').inputs.map((p) => [p.label, p.type, p.dynamic])).toEqual([
      ['Number', 'number', false],
      ['More 1', 'number', false],
      ['More 2', 'number', true],
    ]);
    const wire = g.edges.find((e) => e.id === 'formula.root.left.argument.0->formula.root.left:0')!;
    expect(wire.data).toEqual({ inputIndex: 0, inputLabel: 'number' });
    // A variable alone has no type in scope.
    const map = projectFormulaAst(parsed('[1].map(current)').ast, {}, undefined, undefined, { properties: PROPERTIES });
    expect(map.nodes.find((n) => n.id === 'formula.root.argument.1')!.data).toMatchObject({
      label: 'Variable',
      detail: 'current',
      outputType: 'unknown',
    });
  });
});

describe('connections', () => {
  function graphOf(source: string) {
    const g = projectFormulaAst(parsed(source).ast, {}, undefined, undefined, { properties: PROPERTIES });
    return { nodes: [...g.nodes], edges: [...g.edges] };
  }

  it('tests a proposed wire rule by rule', () => {
    const g = graphOf('prop("Done") ? 1 : 2');
    const num = createFormulaGraphNode('formula.graph.1', { kind: 'literal', literalKind: 'number' }, { x: 0, y: 0 }, PROPERTIES);
    const txt = createFormulaGraphNode('formula.graph.2', { kind: 'function', definition: fn('upper') }, { x: 0, y: 0 }, PROPERTIES);
    const range = createFormulaGraphNode('formula.graph.3', { kind: 'function', definition: fn('dateStart') }, { x: 0, y: 0 }, PROPERTIES);
    const nodes = [...g.nodes, num, txt, range];
    // The conditional's condition input is freed for some of the cases.
    const free = g.edges.filter((e) => e.targetHandle !== 'input-0' || e.target !== 'formula.root');
    const cases: Array<[string, ReturnType<typeof connection>, FormulaFlowEdge[], string | undefined]> = [
      ['from an input', connection(num.id, 'formula.root', 'input-0', 'input-0'), free, 'Drag from a labeled output to a labeled input.'],
      ['to a result port', connection(num.id, 'formula.root', 'output'), free, 'Drag from a labeled output to a labeled input.'],
      ['from Output', connection(FORMULA_OUTPUT_NODE_ID, txt.id, 'input-0'), free, 'The source node is no longer available.'],
      ['from a gone node', connection('gone', txt.id, 'input-0'), free, 'The source node is no longer available.'],
      ['to a gone node', connection(num.id, 'gone', 'input-0'), free, 'The target node is no longer available.'],
      ['to a missing input', connection(num.id, txt.id, 'input-4'), free, 'Connect the result to a labeled input handle.'],
      ['to a wired input', connection(num.id, 'formula.root', 'input-1'), free, 'When true is already connected. Disconnect it first.'],
      [
        'from a wired result',
        connection('formula.root.true', txt.id, 'input-0'),
        free,
        'A node output can feed one input. Duplicate the node to reuse it.',
      ],
      [
        'a number as the condition',
        connection(num.id, 'formula.root', 'input-0'),
        free,
        'Condition expects boolean, but Number returns number.',
      ],
      ['text into a date', connection(txt.id, range.id, 'input-0'), free, 'Date expects date-range, but upper returns text.'],
      ['into its own input', connection(range.id, range.id, 'input-0'), free, 'Formula graph connections cannot form a cycle.'],
      [
        'a fitting wire',
        connection(txt.id, 'formula.root', 'input-0'),
        g.edges.filter((e) => e.target !== 'formula.root' || e.targetHandle !== 'input-0'),
        'Condition expects boolean, but upper returns text.',
      ],
      ['a boolean condition', connection('formula.root.condition', 'formula.root', 'input-0'), free, undefined],
    ];
    for (const [what, proposed, edges, message] of cases) {
      const check = checkFormulaGraphConnection(nodes, edges, proposed);
      expect(check.ok ? undefined : check.message, what).toBe(message);
    }
    // The root of [[1]], unwired from Output, cannot feed the inner list it already contains.
    const nested = graphOf('[[1]]');
    const loose = nested.edges.filter((e) => e.target !== FORMULA_OUTPUT_NODE_ID);
    const check = checkFormulaGraphConnection(nested.nodes, loose, connection('formula.root', 'formula.root.item.0', 'input-1'));
    expect(check).toEqual({ ok: false, message: 'Formula graph connections cannot form a cycle.' });
  });

  it('matches port types', () => {
    const table: Array<[string, string, boolean]> = [
      ['number', 'any', true],
      ['text', 'same', true],
      ['date', 'element', true],
      ['list', 'unknown', true],
      ['unknown', 'number', true],
      ['empty', 'boolean', true],
      ['date', 'date-range', true],
      ['date-range', 'date-range', true],
      ['date-range', 'date', false],
      ['number', 'text', false],
      ['list', 'list', true],
    ];
    for (const [source, target, fits] of table) {
      expect(formulaGraphPortTypesCompatible(source as never, target as never), `${source} → ${target}`).toBe(fits);
    }
    const shown = (['date-range', 'any', 'same', 'element', 'number', 'unknown'] as const).map((t) => [
      formulaGraphPortTypeLabel(t),
      formulaGraphPortColor(t),
    ]);
    expect(shown).toEqual([
      ['Date range', 'var(--option-yellow)'],
      ['Any', 'var(--accent-primary)'],
      ['Matching value', 'var(--accent-secondary)'],
      ['List item', 'var(--option-cyan)'],
      ['Number', 'var(--option-blue)'],
      ['Unknown', 'var(--text-tertiary)'],
    ]);
    expect([
      formulaGraphInputIndex('input-3'),
      formulaGraphInputIndex('input-x'),
      formulaGraphInputIndex('input-99999999999999999'),
      formulaGraphInputIndex(null),
    ]).toEqual([3, undefined, undefined, undefined]);
  });

  it('grows list and variadic inputs as they are wired', () => {
    const c = new FormulaEditorController(PROPERTIES, null);
    const min = c.addPaletteNode({ kind: 'function', definition: fn('min') });
    const labels = () => c.nodes.find((n) => n.id === min.id)!.data.inputs.map((p) => p.label);
    expect(labels()).toEqual(['Number']);
    const one = c.addPaletteNode({ kind: 'literal', literalKind: 'number' });
    const two = c.addPaletteNode({ kind: 'literal', literalKind: 'number' });
    expect(c.connectNodes(connection(one.id, min.id, 'input-0'))).toBe(true);
    expect(labels()).toEqual(['Number', 'More 1']);
    expect(c.connectNodes(connection(two.id, min.id, 'input-1'))).toBe(true);
    expect(labels()).toEqual(['Number', 'More 1', 'More 2']);
    expect(c.selectedNodeId).toBe(min.id);

    const list = c.addPaletteNode({ kind: 'list' });
    const items = () => c.nodes.find((n) => n.id === list.id)!.data.inputs.map((p) => `${p.label}${p.dynamic ? '*' : ''}`);
    expect(items()).toEqual(['Item 1*']);
    const a = c.addPaletteNode({ kind: 'literal', literalKind: 'text' });
    const b = c.addPaletteNode({ kind: 'literal', literalKind: 'text' });
    c.connectNodes(connection(a.id, list.id, 'input-0'));
    c.connectNodes(connection(b.id, list.id, 'input-1'));
    expect(items()).toEqual(['Item 1', 'Item 2', 'Item 3*']);
    c.connectNodes(connection(list.id, FORMULA_OUTPUT_NODE_ID, 'input-result'));
    // The old "" wire into Output stays: the Output input is taken.
    expect(c.graphMessage).toBe('Formula is already connected. Disconnect it first.');
    c.disconnectEdge('formula.root->formula.output:result');
    expect(c.connectNodes(connection(list.id, FORMULA_OUTPUT_NODE_ID, 'input-result')), c.graphMessage).toBe(true);
    expect(c.source).toBe('["", ""]');
    c.disconnectEdge(`${a.id}->${list.id}:input-0`);
    expect(items()).toEqual(['Item 1', 'Item 2', 'Item 3*']);
    expect(c.canSave).toBe(false);
    expect(c.graphMessage).toBe('Wire List inputs in order without gaps.');
    expect(c.diagnostics).toEqual([
      {
        code: 'formula/graph-input-gap',
        severity: 'error',
        message: 'Wire List inputs in order without gaps.',
        span: { start: 0, end: 0 },
      },
    ]);
    // The last accepted definition stays.
    expect(c.definition?.source).toBe('["", ""]');
  });

  it('leaves unchanged nodes as they were when normalizing', () => {
    const g = projectFormulaAst(parsed('[1] + 2').ast, {}, undefined, undefined, { properties: PROPERTIES });
    const normalized = normalizeFormulaGraphInputs(g.nodes, g.edges);
    normalized.forEach((n, i) => expect(n).toBe(g.nodes[i]));
  });
});

describe('graph operations of the editor', () => {
  const stored = (source: string, layout: FormulaDefinition['layout'] = {}): FormulaDefinition => {
    const p = parsed(source);
    return {
      version: 1,
      source: p.canonicalSource,
      ast: p.ast,
      outputType: p.outputType,
      dependencies: p.dependencies,
      layout,
      viewport: { x: 10, y: 20, zoom: 1.5 },
    };
  };

  it('shows a new + node as Text until it is wired', () => {
    const c = new FormulaEditorController(PROPERTIES, null);
    const plus = c.addPaletteNode({ kind: 'operator', definition: op('add') });
    expect(plus.data).toMatchObject({ label: '+', outputType: 'text' });
    expect(plus.data.inputs.map((p) => [p.label, p.type, p.required])).toEqual([
      ['Left', 'any', true],
      ['Right', 'any', true],
    ]);
    expect(plus.selected).toBe(true);
    expect(c.selectedNodeId).toBe(plus.id);
    expect(c.source).toBe('prop("Name")');
  });

  it('places palette nodes by the viewport and drops where the pointer is', () => {
    const c = new FormulaEditorController(PROPERTIES, stored('1'));
    const first = c.addPaletteNode({ kind: 'list' });
    expect(first.id).toBe('formula.graph.1');
    expect(first.position).toEqual({ x: (80 - 10) / 1.5 + 24, y: (80 - 20) / 1.5 + 24 });
    expect(c.addPaletteDragPayload({ kind: 'property', propertyId: 'p-score' }, { x: 5, y: 6 })?.position).toEqual({ x: 5, y: 6 });
    expect(c.addPaletteDragPayload({ kind: 'property', propertyId: 'gone' }, { x: 5, y: 6 })).toBeUndefined();
    expect(c.addPaletteDragPayload({ kind: 'function', functionName: 'UPPER' }, { x: 5, y: 6 })).toBeUndefined();
    expect(c.addPaletteDragPayload({ kind: 'operator', operatorName: 'conditional' }, { x: 5, y: 6 })?.data.label).toBe('Conditional');
    expect(c.nodes.map((n) => n.id).filter((id) => id.startsWith('formula.graph.'))).toEqual([
      'formula.graph.1',
      'formula.graph.2',
      'formula.graph.3',
    ]);
    expect(c.source).toBe('1');
  });

  it('never deletes Output and duplicates without wires', () => {
    const c = new FormulaEditorController(PROPERTIES, stored('prop("Score") * 2'));
    c.selectNode(FORMULA_OUTPUT_NODE_ID);
    c.deleteSelectedNode();
    c.deleteGraphNode(FORMULA_OUTPUT_NODE_ID);
    c.duplicateGraphNode(FORMULA_OUTPUT_NODE_ID);
    expect(c.nodes.filter((n) => n.id === FORMULA_OUTPUT_NODE_ID)).toHaveLength(1);
    expect(c.nodes).toHaveLength(4);

    // The duplicate hint, then the duplicate is wired where the original could not go.
    const score = 'formula.root.left';
    const ifNode = c.addPaletteNode({ kind: 'function', definition: fn('format') });
    expect(c.connectNodes(connection(score, ifNode.id, 'input-0'))).toBe(false);
    expect(c.graphMessage).toBe('A node output can feed one input. Duplicate the node to reuse it.');
    c.duplicateGraphNode(score);
    const copy = c.nodes.at(-1)!;
    expect(copy).toMatchObject({
      position: { x: 32, y: 32 },
      selected: true,
      data: { label: 'Property', detail: 'Score', astId: copy.id },
    });
    expect(c.edges.some((e) => e.source === copy.id || e.target === copy.id)).toBe(false);
    expect(c.connectNodes(connection(copy.id, ifNode.id, 'input-0'))).toBe(true);
    expect(c.graphMessage).toBeUndefined();
    expect(c.source).toBe('prop("Score") * 2');
  });

  it('cannot save once the Output wire is removed, and a wire selected goes first on Delete', () => {
    const c = new FormulaEditorController(PROPERTIES, stored('1 + 2'));
    c.selectGraphElements('formula.root.left', 'formula.root->formula.output:result');
    c.deleteSelectedNode();
    expect(c.nodes).toHaveLength(4);
    expect(c.canSave).toBe(false);
    expect(c.definitionForSave()).toBeUndefined();
    expect(c.selectedNodeId).toBe(FORMULA_OUTPUT_NODE_ID);
    expect(c.diagnostics.map((d) => [d.code, d.message])).toEqual([
      ['formula/graph-missing-output', 'Connect one node to the Output node.'],
    ]);
    c.connectNodes(connection('formula.root', FORMULA_OUTPUT_NODE_ID, 'input-result'));
    expect(c.canSave).toBe(true);
    // Deleting a node removes its wires and clears the selection.
    c.selectNode('formula.root.right');
    c.deleteSelectedNode();
    expect(c.selectedNodeId).toBeUndefined();
    expect(c.edges.some((e) => e.source === 'formula.root.right')).toBe(false);
    expect(c.graphMessage).toBe('+ needs its Right input.');
  });

  it('round-trips a negative literal through the text', () => {
    const c = new FormulaEditorController(PROPERTIES, stored('1 + 2'));
    c.commitLayout([{ id: 'formula.root.right', position: { x: -40, y: 200 } }]);
    expect(c.layout['formula.root.right']).toEqual({ x: -40, y: 200 });
    c.replaceLiteralValue('formula.root.right', -5);
    expect(c.source).toBe('1 + -5');
    const right = c.tree!.kind === 'binary' ? c.tree!.right : undefined;
    expect(right).toMatchObject({
      kind: 'unary',
      id: 'formula.root.right',
      operator: 'negative',
      operand: { kind: 'literal', value: 5, id: 'formula.root.right.operand' },
    });
    expect(c.definitionForSave()!.layout).toEqual({
      'formula.root': { x: 260, y: 56 },
      'formula.root.left': { x: 0, y: 0 },
      'formula.root.right': { x: -40, y: 200 },
    });
    // Switching to code and back does not lose the stored position.
    c.setSource(c.source);
    c.setMode('graph');
    expect(c.nodes.find((n) => n.id === 'formula.root.right')!.position).toEqual({ x: -40, y: 200 });
    expect(c.nodes.find((n) => n.id === 'formula.root.right.operand')!.position).toEqual({ x: 0, y: 112 });
  });

  it('edits literals and properties on their nodes', () => {
    const c = new FormulaEditorController(PROPERTIES, stored('prop("Score") > 2'));
    // The node-graph component measured the boxes; an edited node keeps its measurement (it is shown
    // only once measured, and measured again only when its box changes size).
    c.setGraphNodes(c.nodes.map((n) => ({ ...n, measured: { width: 180, height: 90 } })));
    c.replaceLiteralType('formula.root.right', 'text');
    expect(c.nodes.find((n) => n.id === 'formula.root.right')!.measured).toEqual({ width: 180, height: 90 });
    expect(c.graphMessage).toBe('Cannot order number and text values.');
    expect(c.canSave).toBe(false);
    c.replacePropertyNode('formula.root.left', 'p-name');
    expect(c.source).toBe('prop("Name") > ""');
    expect(c.canSave).toBe(true);
    c.replaceLiteralValue('formula.root.right', Number.NaN);
    expect(c.source).toBe('prop("Name") > ""');
    c.replaceLiteralType('formula.root.right', 'boolean');
    c.replaceLiteralValue('formula.root.right', true);
    expect(c.nodes.find((n) => n.id === 'formula.root.right')!.data).toMatchObject({
      label: 'Boolean',
      detail: 'true',
      literalValue: true,
    });
    c.replacePropertyNode('formula.root.left', 'gone');
    expect(c.nodes.find((n) => n.id === 'formula.root.left')!.data.propertyId).toBe('p-name');
  });

  it('keeps the viewport and the layout of the formula nodes only', () => {
    const c = new FormulaEditorController(PROPERTIES, stored('1 + 2', { 'formula.root': { x: 1, y: 2 }, gone: { x: 0, y: 0 } }));
    expect(c.layout).toEqual({ 'formula.root': { x: 1, y: 2 } });
    expect(c.viewport).toEqual({ x: 10, y: 20, zoom: 1.5 });
    const loose = c.addPaletteNode({ kind: 'list' });
    c.commitLayout([
      { id: loose.id, position: { x: 9, y: 9 } },
      { id: 'formula.root.left', position: { x: 3, y: 4 } },
    ]);
    expect(Object.keys(c.layout).sort()).toEqual(['formula.root', 'formula.root.left', 'formula.root.right']);
    c.setViewport({ x: -5, y: 6, zoom: 0.5 });
    c.setViewport({ x: Number.NaN, y: 6, zoom: 0.5 });
    expect(c.definitionForSave()).toMatchObject({ viewport: { x: -5, y: 6, zoom: 0.5 }, layout: { 'formula.root.left': { x: 3, y: 4 } } });
  });

  it('reports a dependency cycle made in the graph', () => {
    const a: FormulaPropertyDef = { id: 'p-a', displayName: 'A', type: 'formula', config: { formula: stored('1') } };
    const bDef = parseFormula('prop("A") + 1', [a]);
    if (!bDef.ok) throw new Error('fixture');
    const b: FormulaPropertyDef = {
      id: 'p-b',
      displayName: 'B',
      type: 'formula',
      config: { formula: { ...stored('1'), ast: bDef.ast, dependencies: ['p-a'], outputType: { kind: 'number' } } },
    };
    const c = new FormulaEditorController([a, b], stored('1'), a);
    const ref = c.addPaletteDragPayload({ kind: 'property', propertyId: 'p-b' }, { x: 0, y: 0 })!;
    c.disconnectEdge('formula.root->formula.output:result');
    expect(c.connectNodes(connection(ref.id, FORMULA_OUTPUT_NODE_ID, 'input-result'))).toBe(true);
    expect(c.graphMessage).toBe('This formula creates a dependency cycle: A → B → A.');
    expect(c.canSave).toBe(false);
    expect(c.definition?.source).toBe('1');
  });
});

describe('parser ids of graph trees', () => {
  it('match for trees built from parseFormulaTree too', () => {
    const tree = parseFormulaTree('if(prop("Done"), [1, 2], [])', PROPERTIES);
    if (!tree.ok) throw new Error('fixture');
    const g = projectFormulaAst(tree.ast, {}, undefined, undefined, { properties: PROPERTIES });
    const back = formulaAstFromGraph(g.nodes, g.edges);
    expect(back.ok && ids(back.ast)).toEqual(ids(tree.ast));
  });
});

import { describe, expect, it } from 'vitest';
import { formulaConfig, formulaWorkspace } from './formula-retype.fixture';
import { collectFormulaDependents, planFormulaRetype } from './formula-retype.logic';

const outputKinds = (plan: ReturnType<typeof planFormulaRetype>) =>
  plan.ok
    ? plan.updates.map((u) => [u.propertyId, (u.config.formula as { outputType: { kind: string } }).outputType.kind])
    : plan.diagnostics.map((d) => [d.code, d.message]);

describe('formula retype plan', () => {
  it.each([
    ['a dependent whose type stays is not sent', [['B', "format(prop('A'))"]], [['A', 'text']]],
    [
      'a dependent that passes the value through is retyped',
      [['B', "prop('A')"]],
      [
        ['A', 'text'],
        ['B', 'text'],
      ],
    ],
    [
      'a type error in a dependent refuses the plan',
      [['B', "prop('A') * 2"]],
      [
        [
          'formula/dependent-type-mismatch',
          'Dependent Formula “B” would become invalid: * expects number, but this expression returns text.',
        ],
      ],
    ],
    [
      'earlier retypes are seen further down the chain',
      [
        ['B', "prop('A') + 1"],
        ['C', "prop('B') * 2"],
      ],
      [
        [
          'formula/dependent-type-mismatch',
          'Dependent Formula “C” would become invalid: * expects number, but this expression returns text.',
        ],
      ],
    ],
    [
      'a chain of pass-throughs is retyped',
      [
        ['B', "prop('A')"],
        ['C', "prop('B')"],
      ],
      [
        ['A', 'text'],
        ['B', 'text'],
        ['C', 'text'],
      ],
    ],
  ] as Array<[string, Array<[string, string]>, unknown]>)('A from number to text: %s', (_name, dependents, expected) => {
    const props = formulaWorkspace(['A', 'prop("N")'], ...dependents);
    const plan = planFormulaRetype(props, 'A', { formula: formulaConfig("'x'", props) });
    expect(outputKinds(plan)).toEqual(expected);
  });

  it('a dependent is inferred only after the dependents it reads', () => {
    const built = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A')"], ['C', "if(true, prop('A'), prop('B'))"]);
    // C is discovered before B, but reads B: it must see B already retyped.
    const props = [built[0], built[1], built[3], built[2]];
    const plan = planFormulaRetype(props, 'A', { formula: formulaConfig("'x'", props) });
    expect(outputKinds(plan)).toEqual([
      ['A', 'text'],
      ['B', 'text'],
      ['C', 'text'],
    ]);
  });

  it('a failed plan keeps the spans and suggests updating the dependent', () => {
    const props = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A') * 2"]);
    const plan = planFormulaRetype(props, 'A', { formula: formulaConfig("'x'", props) });
    expect(plan).toEqual({
      ok: false,
      diagnostics: [
        expect.objectContaining({
          severity: 'error',
          span: { start: 0, end: 9 },
          suggestion: 'Update that dependent Formula before changing this result type.',
        }),
      ],
    });
  });

  it('the dependents of a retyped list keep the list element type', () => {
    const props = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A')"]);
    const plan = planFormulaRetype(props, 'A', { formula: formulaConfig('[1, 2]', props) });
    expect(plan.ok && plan.updates.map((u) => (u.config.formula as { outputType: unknown }).outputType)).toEqual([
      { kind: 'list', element: { kind: 'number' } },
      { kind: 'list', element: { kind: 'number' } },
    ]);
  });

  it('a non-Formula edit plans nothing; a cycle through the edited formula is refused', () => {
    const props = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A')"]);
    expect(planFormulaRetype(props, 'n', { format: 'plain' })).toEqual({ ok: true, updates: [] });
    expect(planFormulaRetype(props, 'A', { other: 1 })).toEqual({ ok: true, updates: [] });

    const cyclic = props.map((p) =>
      p.id === 'A' ? { ...p, config: { formula: { ...(p.config as { formula: object }).formula, dependencies: ['B'] } } } : p,
    );
    expect(collectFormulaDependents(cyclic, 'A')).toEqual(['B', 'A']);
    const edited = (cyclic[1].config as { formula: object }).formula;
    const plan = planFormulaRetype(cyclic, 'A', { formula: { ...edited, outputType: { kind: 'text' } } });
    expect(plan).toEqual({
      ok: false,
      diagnostics: [
        {
          code: 'formula/dependency-cycle',
          severity: 'error',
          message: 'The dependent Formula graph contains a cycle and cannot be retyped.',
          span: { start: 0, end: 9 },
          suggestion: 'Remove one of the Formula references in the dependency chain.',
        },
      ],
    });
  });

  it('dependents are found through chains in discovery order', () => {
    const props = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A')"], ['C', "prop('B') + prop('N')"], ['D', '1']);
    expect(collectFormulaDependents(props, 'A')).toEqual(['B', 'C']);
    expect(collectFormulaDependents(props, 'n')).toEqual(['A', 'B', 'C']);
    expect(collectFormulaDependents(props, 'D')).toEqual([]);
    // Listed after its dependency, a property is still found on a later pass.
    expect(collectFormulaDependents([props[0], props[3], props[2], props[1]], 'A')).toEqual(['B', 'C']);
  });
});

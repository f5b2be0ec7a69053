// Code editor support for formula text: line-based highlighting, completion of properties, functions
// and operators, and live diagnostics from the parse pipeline.
import {
  autocompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
  type CompletionSource,
} from '@codemirror/autocomplete';
import { StreamLanguage, type StringStream } from '@codemirror/language';
import { linter, type Diagnostic } from '@codemirror/lint';
import { Prec, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { FORMULA_FUNCTIONS, FORMULA_OPERATORS } from './catalog/formula-catalog.data';
import { parseFormula } from './formula-parser.logic';
import { formulaPropertyDisplayName, type FormulaPropertyDef } from './formula-records';

/** How long the linter waits after the last change before it parses the text again. */
export const FORMULA_LINT_DELAY_MS = 180;

const FUNCTION_WORDS: ReadonlySet<string> = new Set(
  FORMULA_FUNCTIONS.flatMap((definition) => [definition.name, ...(definition.aliases ?? [])]),
);
const CONSTANT_WORDS = new Set(['true', 'false', 'null']);
const KEYWORD_WORDS = new Set(['and', 'or', 'not']);

interface FormulaHighlightState {
  inBlockComment: boolean;
}

function blockCommentRest(stream: StringStream, state: FormulaHighlightState): string {
  while (!stream.eol()) {
    if (stream.match('*/')) {
      state.inBlockComment = false;
      return 'comment';
    }
    stream.next();
  }
  return 'comment';
}

/** The highlighting mode of formula text, handed to the code editor as its language. */
export const formulaLanguage = StreamLanguage.define<FormulaHighlightState>({
  name: 'formula',
  startState: () => ({ inBlockComment: false }),
  copyState: (state) => ({ inBlockComment: state.inBlockComment }),
  token(stream, state) {
    if (state.inBlockComment) return blockCommentRest(stream, state);
    if (stream.eatSpace()) return null;
    if (stream.match('//')) {
      stream.skipToEnd();
      return 'comment';
    }
    if (stream.match('/*')) {
      state.inBlockComment = true;
      return blockCommentRest(stream, state);
    }
    if (stream.match(/^"(?:[^"\\]|\\.)*"/) || stream.match(/^'(?:[^'\\]|\\.)*'/)) return 'string';
    if (stream.match(/^[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/)) return 'number';
    if (stream.match(/^(?:==|!=|<=|>=|\|\||&&|[-+*/%^<>!?:])/)) return 'operator';
    if (stream.match(/^[()[\],.]/)) return 'punctuation';
    const word = stream.match(/^[A-Za-z_$][A-Za-z0-9_$]*/) as RegExpMatchArray | null;
    if (word) {
      const text = word[0];
      if (CONSTANT_WORDS.has(text)) return 'atom';
      if (KEYWORD_WORDS.has(text)) return 'keyword';
      if (FUNCTION_WORDS.has(text)) return 'formulaFunction';
      return 'variableName';
    }
    stream.next();
    return 'invalid';
  },
  tokenTable: {
    formulaFunction: tags.function(tags.variableName),
  },
  languageData: {
    commentTokens: { line: '//', block: { open: '/*', close: '*/' } },
  },
});

function propertyCompletions(properties: readonly FormulaPropertyDef[]): Completion[] {
  return properties.map((property) => ({
    label: formulaPropertyDisplayName(property),
    detail: `${property.type} property`,
    apply: `prop(${JSON.stringify(formulaPropertyDisplayName(property))})`,
    boost: 80,
    type: 'property',
  }));
}

const FUNCTION_COMPLETIONS: readonly Completion[] = FORMULA_FUNCTIONS.map((definition) => ({
  label: definition.name,
  detail: definition.syntax,
  info: definition.description,
  apply: `${definition.name}()`,
  boost: 40,
  type: 'function',
}));

const OPERATOR_COMPLETIONS: readonly Completion[] = FORMULA_OPERATORS.flatMap((definition) =>
  definition.symbols.map((symbol) => ({
    label: symbol,
    detail: definition.syntax,
    info: definition.description,
    apply: symbol,
    boost: 10,
    type: 'operator',
  })),
);

/** Completion entries: the properties, then the catalog's functions, then each operator symbol. */
export function formulaCompletionItems(properties: readonly FormulaPropertyDef[]): Completion[] {
  return [...propertyCompletions(properties), ...FUNCTION_COMPLETIONS, ...OPERATOR_COMPLETIONS];
}

const PROPERTY_REFERENCE_BEFORE = /prop *\( *["']([^"']*)$/;
const WORD_BEFORE = /[A-Za-z0-9_$]*/;
const WORD_ONLY = /^[A-Za-z0-9_$]*$/;

/** The completion provider: property names inside prop("…"), otherwise the word before the cursor. */
export function formulaCompletionSource(properties: readonly FormulaPropertyDef[]): CompletionSource {
  const properties_ = propertyCompletions(properties);
  const all = formulaCompletionItems(properties);
  return (context: CompletionContext): CompletionResult | null => {
    const line = context.state.doc.lineAt(context.pos);
    const before = line.text.slice(0, context.pos - line.from);
    const reference = PROPERTY_REFERENCE_BEFORE.exec(before);
    if (reference) {
      // The replaced range starts at "prop", so the typed text cannot filter the names: only the
      // part after the quote does.
      const typed = reference[1].toLowerCase();
      return {
        from: line.from + reference.index,
        options: properties_.filter((option) => option.label.toLowerCase().includes(typed)),
        filter: false,
      };
    }
    const word = context.matchBefore(WORD_BEFORE);
    const from = word ? word.from : context.pos;
    if (from === context.pos && !context.explicit) return null;
    return { from, options: all, validFor: WORD_ONLY };
  };
}

/** Editor marks for the diagnostics of the parse pipeline, clamped into the text. */
export function formulaDiagnostics(source: string, properties: readonly FormulaPropertyDef[]): Diagnostic[] {
  const result = parseFormula(source, properties);
  return result.diagnostics.map((d) => {
    const from = Math.min(Math.max(d.span.start, 0), source.length);
    const to = Math.min(Math.max(d.span.end, from), source.length);
    return {
      from,
      to,
      severity: d.severity,
      message: d.suggestion ? `${d.message} ${d.suggestion}` : d.message,
      source: 'Formula',
    };
  });
}

/** The text a key press types by itself: one printable character, no Ctrl, Alt or Meta, no composition under way. */
export function typedCharacter(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey' | 'isComposing' | 'keyCode'>,
): string | null {
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing || event.keyCode === 229) return null;
  const key = event.key;
  if (key.length === 0 || key.length > 2 || (key.length === 2 && !/^[\uD800-\uDBFF][\uDC00-\uDFFF]$/.test(key))) return null;
  return /^[\p{C}]/u.test(key) ? null : key;
}

/**
 * Printable keys are put into the text by the editor itself: the browser's editing of the page, the
 * input events and the read-back of the changed page that typing would otherwise cost each key are
 * left out. A key after a pause goes into the text at once, while the window waits for its next frame,
 * so that frame shows it and measures the editor along with it; the keys that follow it before a frame
 * go in together at its start, so a fast burst costs one update and one layout of the editor a frame,
 * not one a key, and does not fall behind. Anything else (another key, a press anywhere, the editor losing
 * focus, an input method starting) puts the keys held so far in first, so it acts on the text as typed. Completion and other input handlers see
 * the keys as typed text; keys bound in a keymap, dead keys and input methods take their usual road.
 */
class TypedKeys {
  #held = '';
  #frame = 0;
  /** Keys went into the text since the last frame began: the keys after them wait for the next frame. */
  #frameOwed = false;
  #owedFrame = 0;
  readonly #win: Window & typeof globalThis;
  #timer: ReturnType<typeof setTimeout> | undefined;
  readonly #before = (event: Event) => {
    const typing =
      event.type === 'keydown' && typedCharacter(event as KeyboardEvent) !== null && this.view.contentDOM.contains(event.target as Node);
    if (!typing) this.flush();
  };

  constructor(readonly view: EditorView) {
    this.#win = view.dom.ownerDocument.defaultView ?? window;
  }

  type(text: string) {
    if (this.#held !== '' || this.#frameOwed) {
      this.hold(text);
      return;
    }
    this.#oweFrame();
    this.#insert(text);
  }

  #oweFrame() {
    this.#win.cancelAnimationFrame(this.#owedFrame);
    this.#frameOwed = true;
    this.#owedFrame = this.#win.requestAnimationFrame(() => (this.#frameOwed = false));
  }

  hold(text: string) {
    if (this.#held === '') {
      // Keys still coming at this frame: the next ones wait for the frame after it, too.
      this.#frame = this.#win.requestAnimationFrame(() => {
        this.flush();
        this.#oweFrame();
      });
      // Where no frame comes (a hidden window), the keys do not wait for one.
      this.#timer = setTimeout(() => this.flush(), HELD_KEYS_MAX_MS);
      for (const type of HELD_KEYS_END) this.#win.addEventListener(type, this.#before, true);
    }
    this.#held += text;
  }

  flush() {
    if (this.#held === '') return;
    const text = this.#held;
    this.#release();
    this.#insert(text);
  }

  #insert(text: string) {
    const view = this.view;
    const { from, to } = view.state.selection.main;
    let typed: ReturnType<typeof view.state.update> | undefined;
    const insert = () =>
      (typed ??= view.state.update(view.state.replaceSelection(text), { userEvent: 'input.type', scrollIntoView: true }));
    if (!view.state.facet(EditorView.inputHandler).some((handler) => handler(view, from, to, text, insert))) view.dispatch(insert());
  }

  #release() {
    this.#held = '';
    this.#win.cancelAnimationFrame(this.#frame);
    clearTimeout(this.#timer);
    for (const type of HELD_KEYS_END) this.#win.removeEventListener(type, this.#before, true);
  }

  destroy() {
    this.#win.cancelAnimationFrame(this.#owedFrame);
    this.#release();
  }
}

const HELD_KEYS_MAX_MS = 200;

/** The events (seen first, anywhere in the window) before which held keys go into the text. */
const HELD_KEYS_END = ['keydown', 'pointerdown', 'mousedown', 'focusout', 'compositionstart', 'paste', 'cut', 'copy', 'drop'] as const;

const typedKeys = ViewPlugin.fromClass(TypedKeys, {
  eventHandlers: {
    keydown(event, view) {
      const text = typedCharacter(event);
      if (text === null || view.composing || view.state.readOnly || !view.state.facet(EditorView.editable)) return false;
      this.type(text);
      return true;
    },
  },
});

export const typeCharactersDirectly: Extension = Prec.lowest(typedKeys);

/**
 * The code editor's completion (active while typing), linter (run 180 ms after the last change) and
 * typing, the first two bound to this property list. The formula editor passes the workspace's
 * properties except the Formula property being edited.
 */
export function formulaEditorExtensions(properties: readonly FormulaPropertyDef[]): Extension[] {
  const list = [...properties];
  return [
    typeCharactersDirectly,
    autocompletion({ override: [formulaCompletionSource(list)], activateOnTyping: true }),
    linter((view) => formulaDiagnostics(view.state.doc.toString(), list), { delay: FORMULA_LINT_DELAY_MS }),
  ];
}

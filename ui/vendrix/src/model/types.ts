// The editor's model of a Markdown text: the block tree derived from the source, the inline nodes of
// a block's text body, and the transactions through which every edit changes the source.

export interface SourceRange {
  /** Offsets into the source in UTF-16 code units; `end` is exclusive. -1 for synthetic ranges. */
  start: number;
  end: number;
  /** 0-based line numbers, both inclusive. */
  startLine: number;
  endLine: number;
  synthetic?: boolean;
}

export type BlockType =
  | 'paragraph'
  | 'heading'
  | 'listItem'
  | 'blockquote'
  | 'table'
  | 'codeFence'
  | 'horizontalRule'
  | 'callout'
  | 'toggle'
  | 'columns'
  | 'column'
  | 'toc'
  | 'fileEmbed'
  | 'bookmark'
  | 'frontmatter'
  | 'htmlBlock';

export interface ParagraphLine {
  text: string;
  softBreakAfter: boolean;
}

export type TaskState = 'todo' | 'done' | 'in_progress' | 'deferred' | 'other';
export type TableAlign = 'left' | 'center' | 'right' | 'none';

export interface FrontmatterEntry {
  key: string;
  /** Where the value lies in the source (offsets into the document). */
  valueStart: number;
  valueEnd: number;
  valueType: 'string' | 'boolean' | 'number';
  editable: boolean;
  display: string;
  quote: '"' | "'" | null;
  boolean?: boolean;
  number?: number;
}

export interface TocEntry {
  level: number;
  text: string;
}

/** Per-kind data. Every kind uses only its own fields; unknown fields are carried unchanged. */
export interface BlockData {
  // paragraph
  startLineIndex?: number;
  lines?: ParagraphLine[];
  firstLineIndent?: boolean;
  // heading
  level?: number;
  text?: string;
  lineIndex?: number;
  // listItem
  ordered?: boolean;
  ordinalValue?: number;
  indentColumns?: number;
  task?: TaskState;
  taskMarkerChar?: string;
  /** An unordered item's marker as written ("-", "*" or "+"); "-" when absent. */
  bulletChar?: string;
  // blockquote: its own body, as paragraph lines (the first is the body shown; later ones are soft-break
  // continuations kept as written)
  body?: ParagraphLine[];
  // table
  headers?: string[];
  aligns?: TableAlign[];
  rows?: string[][];
  headerInlines?: InlineNode[][];
  rowInlines?: InlineNode[][][];
  // codeFence
  kind?: 'fenced' | 'html';
  language?: string | null;
  code?: string;
  startLine?: number;
  // callout, toggle; a bookmark's title is null when it has none
  type?: string;
  title?: string | null;
  // toggle
  collapsed?: boolean;
  // column
  widthRatio?: number;
  // toc
  entries?: TocEntry[] | FrontmatterEntry[];
  // fileEmbed
  target?: string;
  label?: string | null;
  // bookmark
  url?: string;
  description?: string | null;
  image?: string | null;
  favicon?: string | null;
  // frontmatter
  raw?: string;
  // htmlBlock
  html?: string;
  [extra: string]: unknown;
}

export interface EditorBlock {
  type: BlockType;
  id: string;
  sourceRange: SourceRange;
  data: BlockData;
  inlines?: InlineNode[];
  children?: EditorBlock[];
}

export interface EditorDocument {
  source: string;
  fileName: string | null;
  blocks: EditorBlock[];
  parseWarnings?: string[];
}

export interface ParseOptions {
  allowFrontmatter?: boolean;
}

// ---- inline nodes ----

interface InlineBase {
  sourceRange: SourceRange;
}

/**
 * The delimiters a node was read with (for a link, its label brackets and destination), written back
 * around its contents as they stood, so that text read and written again keeps its bytes. `sig` holds
 * the node's attributes at reading: a node whose attributes changed since is written canonically.
 */
export interface WrittenForm {
  open: string;
  close: string;
  sig?: string;
}

/** Kept by the nodes that carry delimiters around their contents. */
interface Delimited {
  written?: WrittenForm;
  /**
   * Made by the draft merge from delimiters the user typed in this editing session: text typed after
   * its closing delimiter stays outside it, and the merge reads it again with the text around it.
   */
  typed?: true;
}

export interface TextNode extends InlineBase {
  type: 'text';
  text: string;
}
export interface CodeNode extends InlineBase, Delimited {
  type: 'code';
  text: string;
  /** The length of the backtick run it was written with (kept when written back). */
  ticks?: number;
}
export interface WrapNode extends InlineBase, Delimited {
  type: 'emphasis' | 'strong' | 'strikethrough';
  children: InlineNode[];
}
export interface HighlightNode extends InlineBase, Delimited {
  type: 'highlight';
  color: string | null;
  children: InlineNode[];
}
export interface LinkNode extends InlineBase, Delimited {
  type: 'link';
  /** The target that may be followed, or null when the written one fails the safe-link test. */
  href: string | null;
  /** The target as written; written back unchanged even when it is not safe to follow. */
  writtenHref?: string | null;
  title: string | null;
  children: InlineNode[];
  referenceLabel?: string;
}
export type ImageWidth = 'full' | number | null;
export interface ImageNode extends InlineBase, Delimited {
  type: 'image';
  href: string | null;
  writtenHref?: string | null;
  title: string | null;
  displayWidth: ImageWidth;
  floatAlign: 'left' | 'center' | 'right' | null;
  children: InlineNode[];
  referenceLabel?: string;
}
export interface AutolinkNode extends InlineBase {
  type: 'autolink';
  href: string;
}
export interface WikiLinkNode extends InlineBase {
  type: 'wikiLink';
  target: string;
  label: string;
}
export interface MentionNode extends InlineBase {
  type: 'mention';
  kind: 'page' | 'user';
  name: string;
}
export interface IconNode extends InlineBase {
  type: 'icon';
  prefix: string;
  name: string;
  href?: string;
}
export interface HtmlTagNode extends InlineBase {
  type: 'htmlTag';
  text: string;
}

export type InlineNode =
  | TextNode
  | CodeNode
  | WrapNode
  | HighlightNode
  | LinkNode
  | ImageNode
  | AutolinkNode
  | WikiLinkNode
  | MentionNode
  | IconNode
  | HtmlTagNode;

export type InlineContainer = WrapNode | HighlightNode | LinkNode | ImageNode;

// ---- transactions ----

export interface ReplaceSliceOperation {
  type: 'replaceSlice';
  range: { start: number; end: number };
  text: string;
}

export interface SourceSelection {
  anchor: number;
  focus: number;
}

export interface EditorTransaction {
  id: string;
  operations: ReplaceSliceOperation[];
  selection: SourceSelection;
}

export interface PlainRange {
  start: number;
  end: number;
}

export interface TableCellRef {
  row: number;
  column: number;
}

export type FocusOutcome =
  | { kind: 'blockId'; blockId: string; range?: PlainRange; cell?: TableCellRef }
  | { kind: 'siblingOffset'; anchorBlockId: string; offset: number; range?: PlainRange }
  | { kind: 'sourceOffset'; offset: number; range?: PlainRange };

export type CommandResult =
  | {
      ok: true;
      transaction: EditorTransaction;
      touched: number[];
      focus: FocusOutcome | null;
      /** Where the caret's block stands in the edited tree (child indices from the root), when known. */
      focusPath?: number[];
    }
  | { ok: false; error: string; reason?: 'no-change' };

export const SYNTHETIC_RANGE: SourceRange = Object.freeze({
  start: -1,
  end: -1,
  startLine: -1,
  endLine: -1,
  synthetic: true,
}) as SourceRange;

export function syntheticRange(): SourceRange {
  return { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true };
}

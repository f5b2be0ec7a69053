// The block specifications: for every kind, how it is recognised, written back, told apart, shown and
// which commands it offers. The grammar lives in model/parse.ts (kinds are tried in its order); a
// specification names the kind's own recognisers and forms.
import type { Component } from 'svelte';
import { identityText } from '../model/identity';
import { applyInlineSecondPass } from '../model/inline-pass';
import { headingOf, htmlBlockStart, isCalloutOpener, isListRow, readBookmarkRow, readTableCells, toggleOpener } from '../model/parse';
import { serializeEditorBlock } from '../model/serialize';
import type { BlockType, EditorBlock, EditorDocument } from '../model/types';
import { allowedChildren } from '../model/commands';
import { commandsForBlockType, type EditorCommandDescriptor } from './commands';
import BlockView from './render/BlockView.svelte';
import KindSurface from './edit/KindSurface.svelte';

/** Kinds with their own edit controls; text bodies are edited through the editor shell's inline surface. */
const OWN_SURFACE = new Set<BlockType>(['table', 'codeFence', 'callout', 'toggle', 'frontmatter', 'bookmark', 'htmlBlock']);

export interface ContainerKind {
  type: 'callout' | 'toggle' | 'blockquote';
  hasTitle: boolean;
  titleEnter: 'insertChild' | 'softNewline';
  bodyLinePrefix?: string;
  bodyFence?: { opener: (title: string) => string; closer: string };
  childAllowlist: BlockType[];
}

export interface RenderBlock {
  id: string;
  pluginId: string;
  data: unknown;
  render: Component<{ block: EditorBlock }>;
}

export interface BlockSpec {
  type: BlockType;
  /** The render adapter id. */
  id: string;
  render: Component<{ block: EditorBlock }>;
  /** The kind's own edit surface, or null where the editor shell's inline surface edits the body. */
  editComponent: Component<{ block: EditorBlock; editor: import('../state/controller').MarkdownEditor }> | null;
  /** The kind's own row recognisers (the document grammar decides the order in which kinds are tried). */
  parse: { recognizes(row: string): boolean };
  serialize(block: EditorBlock, source?: string): string;
  applyInlineSecondPass(document: EditorDocument): EditorDocument;
  reconcileFingerprint(block: EditorBlock): string;
  commands: EditorCommandDescriptor[];
  toRenderBlock(block: EditorBlock): RenderBlock;
  container?: ContainerKind;
}

const ADAPTERS: Record<Exclude<BlockType, 'column'>, string> = {
  frontmatter: 'frontmatter',
  fileEmbed: 'file-embed',
  bookmark: 'bookmark',
  paragraph: 'paragraphs',
  heading: 'header',
  listItem: 'lists',
  blockquote: 'blockquotes',
  table: 'tables',
  codeFence: 'code',
  horizontalRule: 'horizontal-rule',
  callout: 'callout',
  toggle: 'toggle',
  columns: 'columns',
  toc: 'toc',
  htmlBlock: 'html-block',
};

const ADAPTER_NAMES: Record<string, string> = {
  frontmatter: 'Frontmatter',
  'file-embed': 'File embed',
  bookmark: 'Bookmark',
  paragraphs: 'Paragraph',
  header: 'Heading',
  lists: 'List',
  blockquotes: 'Blockquote',
  tables: 'Table',
  code: 'Code block',
  'horizontal-rule': 'Divider',
  callout: 'Callout',
  toggle: 'Toggle',
  columns: 'Columns',
  toc: 'Table of contents',
  'html-block': 'HTML',
};

/** Kinds whose renderer gets the whole block; the others get only its data (a table its render model). */
const WHOLE_BLOCK = new Set<BlockType>(['paragraph', 'heading', 'listItem', 'blockquote', 'callout', 'toggle', 'columns']);

const RECOGNIZERS: Record<Exclude<BlockType, 'column'>, (row: string) => boolean> = {
  frontmatter: (r) => /^---[ \t]*$/.test(r),
  fileEmbed: (r) => /^\s*!\[\[[^[\]|]+(?:\|[^[\]]*)?\]\]\s*$/.test(r),
  bookmark: (r) => readBookmarkRow(r) !== null,
  paragraph: () => true,
  heading: (r) => headingOf(r) !== null,
  listItem: (r) => isListRow(r),
  blockquote: (r) => /^[ \t]*>/.test(r),
  table: (r) => readTableCells(r).length > 0,
  codeFence: (r) => /^\s*`{3,}/.test(r),
  horizontalRule: (r) => /^[ \t]*([-*_])\1{2,}[ \t]*$/.test(r),
  callout: (r) => isCalloutOpener(r),
  toggle: (r) => toggleOpener(r) !== null,
  columns: (r) => /^\s*<columns>\s*$/.test(r),
  toc: (r) => /^\s*::toc\s*$/i.test(r),
  htmlBlock: (r) => htmlBlockStart(r) !== null,
};

const CONTAINERS: Partial<Record<BlockType, ContainerKind>> = {
  callout: { type: 'callout', hasTitle: true, titleEnter: 'insertChild', bodyLinePrefix: '> ', childAllowlist: allowedChildren('callout') },
  toggle: {
    type: 'toggle',
    hasTitle: true,
    titleEnter: 'insertChild',
    bodyFence: { opener: (title) => `+++ ${title}`, closer: '+++' },
    childAllowlist: allowedChildren('toggle'),
  },
  blockquote: {
    type: 'blockquote',
    hasTitle: false,
    titleEnter: 'softNewline',
    bodyLinePrefix: '> ',
    childAllowlist: allowedChildren('blockquote'),
  },
};

export const REGISTRATION_ORDER: Array<Exclude<BlockType, 'column'>> = [
  'frontmatter',
  'fileEmbed',
  'bookmark',
  'paragraph',
  'heading',
  'listItem',
  'blockquote',
  'table',
  'codeFence',
  'horizontalRule',
  'callout',
  'toggle',
  'columns',
  'toc',
  'htmlBlock',
];

function tableRenderModel(b: EditorBlock) {
  const d = b.data;
  return {
    lineIndex: d.startLineIndex,
    headers: d.headers ?? [],
    aligns: d.aligns ?? [],
    rows: d.rows ?? [],
    headerInlines: d.headerInlines ?? [],
    rowInlines: d.rowInlines ?? [],
  };
}

function makeSpec(type: Exclude<BlockType, 'column'>): BlockSpec {
  const id = ADAPTERS[type];
  return {
    type,
    id,
    render: BlockView,
    editComponent: OWN_SURFACE.has(type) ? (KindSurface as unknown as BlockSpec['editComponent']) : null,
    parse: { recognizes: RECOGNIZERS[type] },
    serialize: (block, source) => serializeEditorBlock(block, source),
    applyInlineSecondPass: (document) => applyInlineSecondPass(document),
    reconcileFingerprint: identityText,
    commands: commandsForBlockType(type),
    toRenderBlock: (block) => ({
      id: block.id,
      pluginId: id,
      data: WHOLE_BLOCK.has(type) ? block : type === 'table' ? tableRenderModel(block) : block.data,
      render: BlockView,
    }),
    ...(CONTAINERS[type] ? { container: CONTAINERS[type] } : {}),
  };
}

const REGISTRY = new Map<BlockType, BlockSpec>(REGISTRATION_ORDER.map((t) => [t, makeSpec(t)]));

export function getBlockSpec(type: BlockType): BlockSpec | undefined {
  return REGISTRY.get(type);
}

export function containerSpecFor(type: BlockType): ContainerKind | undefined {
  return REGISTRY.get(type)?.container;
}

export function registeredContainerTypes(): BlockType[] {
  return REGISTRATION_ORDER.filter((t) => CONTAINERS[t]);
}

export function registeredRenderAdapters(): Array<{ id: string; name: string }> {
  return REGISTRATION_ORDER.map((t) => ({ id: ADAPTERS[t], name: ADAPTER_NAMES[ADAPTERS[t]] }));
}

/** The render item of a block, through its kind's adapter. */
export function toRenderBlock(block: EditorBlock): RenderBlock {
  const spec = REGISTRY.get(block.type);
  if (spec) return spec.toRenderBlock(block);
  return { id: block.id, pluginId: block.type, data: block, render: BlockView };
}

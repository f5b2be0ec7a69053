// The command context of one block, as the block menu reads it.
import type { EditorCommandContext } from '../block-specs/commands';
import * as cmd from '../model/commands';
import { inlineNodesToPlainText } from '../inline-specs/serialize';
import type { BlockType, EditorBlock } from '../model/types';
import type { MarkdownEditor } from '../state/controller';

const TARGET_TYPE: Partial<Record<cmd.TurnIntoTarget, BlockType>> = {
  paragraph: 'paragraph',
  bulletList: 'listItem',
  numberedList: 'listItem',
  taskList: 'listItem',
  blockquote: 'blockquote',
  callout: 'callout',
  toggle: 'toggle',
};

/** Whether the body (blank text around it aside) is one http(s) link or autolink. */
export function isSingleLinkBody(b: EditorBlock): boolean {
  const nodes = cmd.inlinesOf(b).filter((n) => !(n.type === 'text' && n.text.trim() === ''));
  if (nodes.length !== 1) return false;
  const n = nodes[0];
  const href = n.type === 'link' ? n.href : n.type === 'autolink' ? n.href : null;
  return !!href && /^https?:\/\//i.test(href);
}

export function commandContextFor(editor: MarkdownEditor, blockId: string): EditorCommandContext | null {
  const loc = cmd.locate(editor.document.blocks, blockId);
  if (!loc) return null;
  const { block, parent, siblings, index } = loc;
  const top = loc.ancestors[0] ?? block;
  const sel = editor.selection;
  const prev = siblings[index - 1];
  return {
    editor,
    blockId,
    blockType: block.type,
    blockSynthetic: !!block.sourceRange.synthetic,
    isNested: !!parent,
    parentBlockId: parent?.id ?? null,
    parentBlockType: parent?.type ?? null,
    topLevelBlockId: top.id,
    canMoveUp: index > 0 && prev?.type !== 'frontmatter',
    canMoveDown: index < siblings.length - 1,
    hasSelection: !!sel && sel.blockId === blockId && sel.range.start !== sel.range.end,
    singleLinkBody: block.type === 'paragraph' && isSingleLinkBody(block),
    hasChildren: !!block.children?.length,
    childrenAllowed: (target) => {
      const t = TARGET_TYPE[target];
      return !!t && (block.children ?? []).every((c) => cmd.mayNest(t, c.type));
    },
    wrapSelection: editor.inlineWrapHandlerFor(blockId) ?? undefined,
  };
}

export function plainTextOf(b: EditorBlock): string {
  return inlineNodesToPlainText(cmd.inlinesOf(b));
}

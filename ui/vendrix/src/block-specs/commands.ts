// The block commands offered in the block menu and the slash menu, by kind.
import type { TurnIntoTarget } from '../model/commands';
import type { BlockType } from '../model/types';
import type { MarkdownEditor } from '../state/controller';

export interface EditorCommandContext {
  editor: MarkdownEditor;
  blockId: string;
  blockType: BlockType;
  blockSynthetic: boolean;
  isNested: boolean;
  parentBlockId: string | null;
  parentBlockType: BlockType | null;
  topLevelBlockId: string;
  canMoveUp: boolean;
  canMoveDown: boolean;
  slashKind?: BlockType;
  /** Inline commands are shown only with a non-empty selection. */
  hasSelection?: boolean;
  /** The block's body is one http(s) link (paragraph → bookmark). */
  singleLinkBody?: boolean;
  /** The block's children may nest under the turn-into target (list item and container kinds). */
  childrenAllowed?: (target: TurnIntoTarget) => boolean;
  hasChildren?: boolean;
  /** Applies an inline mark to the selection (wired by the editor shell). */
  wrapSelection?: (kind: 'strong' | 'emphasis' | 'code' | 'link' | 'strikethrough' | 'highlight') => void;
  /** Opens the HTML block's source editor (wired by the editor shell). */
  editHtml?: () => void;
}

export type CommandGroup = 'structure' | 'turnInto' | 'inline';
export type CommandSurface = 'slash' | 'blockMenu';

export interface EditorCommandDescriptor {
  id: string;
  label: string;
  group: CommandGroup;
  surfaces: CommandSurface[];
  blockTypes?: BlockType[];
  slashKinds?: BlockType[];
  slashSection?: 'text' | 'lists' | 'blocks' | 'other';
  icon: string;
  shortcut?: string;
  nestedOnly?: boolean;
  isToggled?: (ctx: EditorCommandContext) => boolean;
  isEnabled(ctx: EditorCommandContext): boolean;
  run(ctx: EditorCommandContext): boolean;
}

const TURN_ICONS: Record<TurnIntoTarget, string> = {
  paragraph: 'mdi:format-paragraph',
  heading1: 'mdi:format-header-1',
  heading2: 'mdi:format-header-2',
  heading3: 'mdi:format-header-3',
  bulletList: 'mdi:format-list-bulleted',
  numberedList: 'mdi:format-list-numbered',
  taskList: 'mdi:format-list-checks',
  blockquote: 'mdi:format-quote-close',
  callout: 'mdi:information-outline',
  toggle: 'mdi:chevron-right-box-outline',
  codeFence: 'mdi:code-braces',
  horizontalRule: 'mdi:minus',
  table: 'mdi:table',
  toc: 'mdi:table-of-contents',
  htmlBlock: 'mdi:language-html5',
  bookmark: 'mdi:bookmark-outline',
  columns: 'mdi:view-column-outline',
};

const TURN_LABELS: Record<TurnIntoTarget, string> = {
  paragraph: 'Paragraph',
  heading1: 'Heading 1',
  heading2: 'Heading 2',
  heading3: 'Heading 3',
  bulletList: 'Bullet list',
  numberedList: 'Numbered list',
  taskList: 'Task list',
  blockquote: 'Blockquote',
  callout: 'Callout',
  toggle: 'Toggle',
  codeFence: 'Code block',
  horizontalRule: 'Divider',
  table: 'Table',
  toc: 'Table of contents',
  htmlBlock: 'HTML',
  bookmark: 'Bookmark',
  columns: 'Columns',
};

const SECTION: Record<TurnIntoTarget, EditorCommandDescriptor['slashSection']> = {
  paragraph: 'text',
  heading1: 'text',
  heading2: 'text',
  heading3: 'text',
  bulletList: 'lists',
  numberedList: 'lists',
  taskList: 'lists',
  blockquote: 'blocks',
  callout: 'blocks',
  toggle: 'blocks',
  codeFence: 'blocks',
  htmlBlock: 'blocks',
  table: 'blocks',
  horizontalRule: 'other',
  columns: 'other',
  toc: 'other',
  bookmark: 'other',
};

const SOURCE_NAMES: Partial<Record<BlockType, string>> = {
  paragraph: 'Paragraph',
  heading: 'Heading',
  listItem: 'ListItem',
  codeFence: 'CodeBlock',
  blockquote: 'Blockquote',
  callout: 'Callout',
  toggle: 'Toggle',
  horizontalRule: 'Divider',
  toc: 'Toc',
  bookmark: 'Bookmark',
  htmlBlock: 'Html',
};

function turnId(from: BlockType, to: TurnIntoTarget): string {
  if (from === 'heading' && to.startsWith('heading')) return `convertHeadingLevel${to.slice(7)}`;
  const target = TURN_LABELS[to].replace(/\s+(\w)/g, (_, c: string) => c.toUpperCase()).replace(/\s/g, '');
  return `turnInto${target}From${SOURCE_NAMES[from] ?? from}`;
}

function turn(from: BlockType, to: TurnIntoTarget, extra: (ctx: EditorCommandContext) => boolean = () => true): EditorCommandDescriptor {
  return {
    id: turnId(from, to),
    label: TURN_LABELS[to],
    group: 'turnInto',
    surfaces: from === 'listItem' ? ['blockMenu'] : ['slash', 'blockMenu'],
    blockTypes: [from],
    slashKinds: [from],
    slashSection: SECTION[to],
    icon: TURN_ICONS[to],
    isEnabled: (ctx) => !ctx.blockSynthetic && extra(ctx),
    run: (ctx) => ctx.editor.turnBlockIntoById(ctx.blockId, to),
  };
}

const noChildren = (ctx: EditorCommandContext) => !ctx.hasChildren;
const kidsFit = (to: TurnIntoTarget) => (ctx: EditorCommandContext) => (ctx.childrenAllowed ? ctx.childrenAllowed(to) : true);
const topLevel = (ctx: EditorCommandContext) => !ctx.isNested;

const STRUCTURE: EditorCommandDescriptor[] = [
  {
    id: 'duplicateBlock',
    label: 'Duplicate',
    group: 'structure',
    surfaces: ['blockMenu'],
    icon: 'mdi:content-copy',
    isEnabled: (ctx) => !ctx.blockSynthetic,
    run: (ctx) => ctx.editor.duplicateBlockById(ctx.blockId),
  },
  {
    id: 'deleteBlock',
    label: 'Delete',
    group: 'structure',
    surfaces: ['blockMenu'],
    icon: 'mdi:delete-outline',
    isEnabled: () => true,
    run: (ctx) => ctx.editor.deleteBlockById(ctx.blockId),
  },
  {
    id: 'moveBlockUp',
    label: 'Move up',
    group: 'structure',
    surfaces: ['blockMenu'],
    icon: 'mdi:arrow-up',
    shortcut: 'Alt+Shift+ArrowUp',
    isEnabled: (ctx) => ctx.canMoveUp,
    run: (ctx) => ctx.editor.moveBlockSiblingById(ctx.blockId, 'up'),
  },
  {
    id: 'moveBlockDown',
    label: 'Move down',
    group: 'structure',
    surfaces: ['blockMenu'],
    icon: 'mdi:arrow-down',
    shortcut: 'Alt+Shift+ArrowDown',
    isEnabled: (ctx) => ctx.canMoveDown,
    run: (ctx) => ctx.editor.moveBlockSiblingById(ctx.blockId, 'down'),
  },
];

const INLINE_KINDS: Array<['strong' | 'emphasis' | 'code' | 'link' | 'strikethrough' | 'highlight', string, string]> = [
  ['strong', 'Bold', 'mdi:format-bold'],
  ['emphasis', 'Italic', 'mdi:format-italic'],
  ['code', 'Code', 'mdi:code-tags'],
  ['link', 'Link', 'mdi:link-variant'],
  ['strikethrough', 'Strikethrough', 'mdi:format-strikethrough'],
  ['highlight', 'Highlight', 'mdi:marker'],
];

const INLINE: EditorCommandDescriptor[] = INLINE_KINDS.map(([kind, label, icon]) => ({
  id: `inline${label}`,
  label,
  group: 'inline',
  surfaces: ['blockMenu'],
  blockTypes: ['paragraph', 'heading', 'listItem', 'blockquote'],
  icon,
  isEnabled: (ctx) => !!ctx.hasSelection && !!ctx.wrapSelection,
  run: (ctx) => {
    ctx.wrapSelection?.(kind);
    return true;
  },
}));

const SHARED: TurnIntoTarget[] = [
  'blockquote',
  'callout',
  'toggle',
  'codeFence',
  'numberedList',
  'horizontalRule',
  'columns',
  'toc',
  'htmlBlock',
];
const CONTAINER_TAIL: TurnIntoTarget[] = [
  'paragraph',
  'heading2',
  'codeFence',
  'bulletList',
  'numberedList',
  'horizontalRule',
  'columns',
  'toc',
];

function turnsFor(type: BlockType): EditorCommandDescriptor[] {
  switch (type) {
    case 'paragraph':
      return [
        ...(['heading1', 'heading2', 'heading3', 'bulletList'] as TurnIntoTarget[]).map((t) => turn(type, t)),
        ...SHARED.map((t) => turn(type, t, t === 'columns' ? topLevel : undefined)),
        turn(type, 'bookmark', (ctx) => !!ctx.singleLinkBody),
        turn(type, 'table'),
      ];
    case 'heading':
      return [
        ...(['paragraph', 'heading1', 'heading2', 'heading3'] as TurnIntoTarget[]).map((t) => turn(type, t)),
        ...SHARED.map((t) => turn(type, t, t === 'columns' ? topLevel : undefined)),
        turn(type, 'bulletList'),
        turn(type, 'table'),
      ];
    case 'listItem':
      return [
        ...(['paragraph', 'blockquote', 'callout', 'toggle'] as TurnIntoTarget[]).map((t) => turn(type, t, kidsFit(t))),
        turn(type, 'bulletList', (ctx) => ctx.blockType === 'listItem'),
        turn(type, 'numberedList'),
        turn(type, 'heading2', noChildren),
        turn(type, 'codeFence', noChildren),
      ];
    case 'codeFence':
      return (['paragraph', 'heading2', 'blockquote', 'callout', 'toggle', 'bulletList', 'numberedList'] as TurnIntoTarget[]).map((t) =>
        turn(type, t),
      );
    case 'blockquote':
    case 'callout':
    case 'toggle': {
      const others = (['blockquote', 'callout', 'toggle'] as TurnIntoTarget[]).filter((t) => t !== type);
      const tail = CONTAINER_TAIL.map((t) =>
        turn(
          type,
          t,
          (ctx) =>
            topLevel(ctx) &&
            !ctx.blockSynthetic &&
            (['heading2', 'codeFence', 'horizontalRule', 'toc'].includes(t) ? noChildren(ctx) : kidsFit(t)(ctx)),
        ),
      );
      return [...others.map((t) => turn(type, t)), ...tail];
    }
    case 'horizontalRule':
    case 'toc':
    case 'bookmark':
      return [turn(type, 'paragraph')];
    case 'htmlBlock':
      return [
        {
          id: 'editHtmlBlock',
          label: 'Edit HTML',
          group: 'turnInto',
          surfaces: ['blockMenu'],
          blockTypes: ['htmlBlock'],
          icon: 'mdi:pencil-outline',
          isEnabled: (ctx) => !!ctx.editHtml,
          run: (ctx) => {
            ctx.editHtml?.();
            return true;
          },
        },
      ];
    default:
      return [];
  }
}

export function commandsForBlockType(type: BlockType): EditorCommandDescriptor[] {
  return [...STRUCTURE, ...turnsFor(type), ...(['paragraph', 'heading', 'listItem', 'blockquote'].includes(type) ? INLINE : [])];
}

export function getCommandsForSurface(surface: CommandSurface, ctx: EditorCommandContext): EditorCommandDescriptor[] {
  return commandsForBlockType(ctx.slashKind ?? ctx.blockType).filter(
    (c) => c.surfaces.includes(surface) && (!c.nestedOnly || ctx.isNested),
  );
}

export function commandsByGroup(list: readonly EditorCommandDescriptor[]): Record<CommandGroup, EditorCommandDescriptor[]> {
  const out: Record<CommandGroup, EditorCommandDescriptor[]> = { structure: [], turnInto: [], inline: [] };
  for (const c of list) out[c.group].push(c);
  return out;
}

export interface EditorMenuItem {
  id: string;
  label: string;
  icon?: string;
  shortcut?: string;
  disabled?: boolean;
  checked?: boolean;
  separator?: boolean;
  children?: EditorMenuItem[];
  run?: () => void;
}

/**
 * The block menu: structure, turn into (in a "Turn into" submenu), inline, with separators between the
 * groups; structure and turn-into entries are disabled when not enabled, inline entries hidden.
 */
export function editorCommandsToMenuItems(list: readonly EditorCommandDescriptor[], ctx: EditorCommandContext): EditorMenuItem[] {
  const groups = commandsByGroup(list);
  const item = (c: EditorCommandDescriptor): EditorMenuItem => ({
    id: c.id,
    label: c.label,
    icon: c.icon,
    shortcut: c.shortcut,
    disabled: !c.isEnabled(ctx),
    ...(c.isToggled ? { checked: c.isToggled(ctx) } : {}),
    run: () => void c.run(ctx),
  });
  const sections: EditorMenuItem[][] = [];
  if (groups.structure.length) sections.push(groups.structure.map(item));
  if (groups.turnInto.length) sections.push([{ id: 'turnInto', label: 'Turn into', children: groups.turnInto.map(item) }]);
  const inline = groups.inline.filter((c) => c.isEnabled(ctx)).map(item);
  if (inline.length) sections.push(inline);
  const out: EditorMenuItem[] = [];
  sections.forEach((s, i) => {
    if (i > 0) out.push({ id: `separator-${i}`, label: '', separator: true });
    out.push(...s);
  });
  return out;
}

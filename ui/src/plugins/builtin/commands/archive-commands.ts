// The archive commands of the file context menu and the command bar: Expand Archive on one archive,
// Compress on one item or on a selection.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { Command, CommandContext, CommandProvider, FileEntry } from '$app_core/commands/types';
import { expandArchiveEntry, handleCompressPaths, type ArchiveFlowHost } from '$features/archive/archive-actions';
import { filterNonParent, isArchive, isParentEntry } from '$features/archive/archive-commands.logic';

export const ARCHIVE_COMMANDS_PROVIDER_ID = 'korvel.commands.archive';

function target(ctx: CommandContext): FileEntry | null {
  return ctx.targetFile ?? ctx.selectedFiles[0] ?? null;
}

export function archiveCommands(host?: ArchiveFlowHost): CommandProvider {
  const commands: Command[] = [
    {
      id: 'core.archive.expand',
      label: 'Expand Archive',
      category: 'File',
      icon: SystemIcons.archiveExpand,
      contextKeys: ['hasSingleSelection', 'selectionIsFile'],
      when: (ctx) => {
        const t = target(ctx);
        return t !== null && isArchive(t);
      },
      defaultPlacements: [{ area: 'contextMenu', order: 30, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = target(ctx);
        if (t && isArchive(t)) await expandArchiveEntry(t, host);
      },
    },
    {
      id: 'core.archive.compress',
      label: 'Compress',
      category: 'File',
      icon: SystemIcons.compress,
      contextKeys: ['hasSingleSelection'],
      when: (ctx) => {
        const t = target(ctx);
        return t !== null && !isParentEntry(t);
      },
      defaultPlacements: [{ area: 'contextMenu', order: 31, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = target(ctx);
        if (t && !isParentEntry(t)) await handleCompressPaths([t.path], host);
      },
    },
    {
      id: 'core.archive.compressMulti',
      label: 'Compress',
      category: 'File',
      icon: SystemIcons.compress,
      contextKeys: ['hasMultiSelection'],
      when: (ctx) => filterNonParent(ctx.selectedFiles).length > 0,
      defaultPlacements: [{ area: 'contextMenu', order: 31, selectionMode: 'multi' }],
      action: async (ctx) => {
        const paths = filterNonParent(ctx.selectedFiles).map((e) => e.path);
        if (paths.length > 0) await handleCompressPaths(paths, host);
      },
    },
  ];
  return { type: 'command', id: ARCHIVE_COMMANDS_PROVIDER_ID, name: 'Archive', commands };
}

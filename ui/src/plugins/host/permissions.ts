// The permission catalog of community plugins and the native commands they may call through `invoke`.

export type PluginPermission =
  | 'filesystem.read'
  | 'filesystem.write'
  | 'clipboard.read'
  | 'clipboard.write'
  | 'network.fetch'
  | 'workspace-folders.read'
  | 'workspace-folders.write';

export const PLUGIN_PERMISSIONS: readonly PluginPermission[] = Object.freeze([
  'filesystem.read',
  'filesystem.write',
  'clipboard.read',
  'clipboard.write',
  'network.fetch',
  'workspace-folders.read',
  'workspace-folders.write',
]);

export const PERMISSION_DESCRIPTIONS: Readonly<Record<PluginPermission, string>> = Object.freeze({
  'filesystem.read': 'Read files from your filesystem',
  'filesystem.write': 'Write and delete files on your filesystem',
  'clipboard.read': 'Read content from your clipboard',
  'clipboard.write': 'Write content to your clipboard',
  'network.fetch': 'Make network requests to external servers',
  'workspace-folders.read': 'Read Workspace Folder schemas and values',
  'workspace-folders.write': 'Change Workspace Folder schemas and values',
});

export const PERMISSION_RISK: Readonly<Record<PluginPermission, 'low' | 'medium' | 'high'>> = Object.freeze({
  'filesystem.read': 'low',
  'filesystem.write': 'high',
  'clipboard.read': 'medium',
  'clipboard.write': 'low',
  'network.fetch': 'medium',
  'workspace-folders.read': 'medium',
  'workspace-folders.write': 'high',
});

/** Write permissions and the read permission each implies. */
export const IMPLIED_PERMISSIONS: ReadonlyArray<readonly [PluginPermission, PluginPermission]> = Object.freeze([
  ['filesystem.write', 'filesystem.read'],
  ['workspace-folders.write', 'workspace-folders.read'],
] as const);

type ArgType = 'string' | 'boolean' | 'number' | 'object' | 'array' | 'null';

export interface ApprovedCommandContract {
  command: string;
  args: Readonly<Record<string, { type: ArgType; required?: boolean }>>;
  result: string;
  permission: PluginPermission | null;
  platform: 'all' | 'macos' | 'windows' | 'linux';
  sincePluginApiVersion: '1.0.0';
  typedAlternative?: string;
}

const req = (type: ArgType) => ({ type, required: true });
const opt = (type: ArgType) => ({ type });
const thumbArgs = { path: req('string'), size: req('number'), format: req('string'), quality: req('number') };

function contract(
  command: string,
  args: ApprovedCommandContract['args'],
  result: string,
  permission: PluginPermission | null,
  extra: Partial<ApprovedCommandContract> = {},
): [string, ApprovedCommandContract] {
  return [
    command,
    Object.freeze({ command, args: Object.freeze(args), result, permission, platform: 'all', sincePluginApiVersion: '1.0.0', ...extra }),
  ];
}

export const APPROVED_COMMANDS: ReadonlyMap<string, ApprovedCommandContract> = new Map([
  contract('get_system_paths_cmd', {}, 'map of system folder names to paths', null),
  contract('get_drives_cmd', {}, 'list of DriveInfo', null),
  contract('ffmpeg_available_cmd', {}, 'boolean', null),
  contract('is_macos_cmd', {}, 'boolean', null),
  contract('get_full_disk_access_status_cmd', {}, '{granted: boolean}', null, { platform: 'macos' }),
  contract('get_image_thumbnail_cmd', thumbArgs, 'path of a cached thumbnail file, or null', 'filesystem.read'),
  contract('get_folder_thumbnail_cmd', thumbArgs, '{path, kind}', 'filesystem.read'),
  contract('read_directory', { path: req('string') }, 'list of FileEntry', 'filesystem.read', {
    typedAlternative: 'api.files.readDirectory',
  }),
  contract(
    'get_file_metadata_cmd',
    { path: req('string'), expectedSize: opt('number'), expectedModified: opt('number') },
    'map of metadata texts, or null',
    'filesystem.read',
  ),
  contract('get_embedded_audio_cover_cmd', { path: req('string') }, '{mime_type, data_base64}, or null', 'filesystem.read'),
  contract('read_text_file_cmd', { path: req('string') }, 'the file as text', 'filesystem.read'),
  contract('read_plugin_text_file_cmd', { path: req('string') }, 'PluginTextFileSnapshot', 'filesystem.read', {
    typedAlternative: 'api.files.readText',
  }),
  contract('watch_directory_cmd', { path: req('string') }, 'nothing', 'filesystem.read', { typedAlternative: 'api.files.watchDirectory' }),
  contract('unwatch_directory_cmd', { path: req('string') }, 'nothing', 'filesystem.read', {
    typedAlternative: 'api.files.watchDirectory',
  }),
  contract('create_directory_cmd', { path: req('string') }, 'nothing', 'filesystem.write', {
    typedAlternative: 'api.files.createDirectory',
  }),
  contract('rename_path_cmd', { path: req('string'), newName: req('string') }, 'the new path', 'filesystem.write', {
    typedAlternative: 'api.files.renamePath',
  }),
  contract(
    'write_plugin_text_file_cmd',
    { path: req('string'), content: req('string'), expectedRevision: opt('string'), overwrite: opt('boolean') },
    'PluginTextWriteResult',
    'filesystem.write',
    { typedAlternative: 'api.files.writeText' },
  ),
]);

/** Whether the granted set satisfies the contract's permission ("filesystem.write" covers reads). */
export function commandPermissionSatisfied(c: ApprovedCommandContract, granted: ReadonlySet<string>): boolean {
  if (c.permission === null || granted.has(c.permission)) return true;
  return c.permission === 'filesystem.read' && granted.has('filesystem.write');
}

export function allowedApprovedCommands(granted: ReadonlySet<string>): Set<string> {
  return new Set([...APPROVED_COMMANDS.values()].filter((c) => commandPermissionSatisfied(c, granted)).map((c) => c.command));
}

function matches(type: ArgType, v: unknown): boolean {
  switch (type) {
    case 'array':
      return Array.isArray(v);
    case 'null':
      return v === null;
    case 'object':
      return v !== null && typeof v === 'object' && !Array.isArray(v);
    default:
      return typeof v === type;
  }
}

export function validateApprovedCommandArgs(c: ApprovedCommandContract, args: Record<string, unknown> | null | undefined): void {
  const given = args ?? {};
  for (const key of Object.keys(given)) if (!(key in c.args)) throw new Error(`Invalid arguments for "${c.command}": unknown "${key}"`);
  for (const [key, spec] of Object.entries(c.args)) {
    const v = given[key];
    if (v === undefined) {
      if (spec.required) throw new Error(`Invalid arguments for "${c.command}": missing "${key}"`);
      continue;
    }
    if (!matches(spec.type, v)) throw new Error(`Invalid arguments for "${c.command}": "${key}" must be ${spec.type}`);
  }
}

export const permissionDeniedMessage = (command: string) =>
  `Permission denied: command "${command}" is not allowed. This plugin may need additional permissions.`;

/** The sorted copy of a permission list (absent: empty). */
export function sortedPermissionSnapshot(list: readonly string[] | null | undefined): string[] {
  return [...(list ?? [])].sort();
}

export function permissionSetsDiffer(
  manifest: readonly string[] | null | undefined,
  approved: readonly string[] | null | undefined,
): boolean {
  return sortedPermissionSnapshot(manifest).join('\n') !== sortedPermissionSnapshot(approved).join('\n');
}

// The Workspace Folder properties as the pane's columns see them: display name, type, icon, the kind
// of value a Formula or Rollup gives, and the configuration (options, formats).
import type { WorkspacePropertyInfo } from '$features/explorer/views/columns/column-definitions';

interface PropertyLike {
  id: string;
  type: string;
  name?: string;
  displayName?: string;
  icon?: string | null;
  config?: Record<string, unknown> | null;
}

export interface PropertyColumnsSource {
  readonly isInWorkspace: boolean;
  readonly propertyDefsKnown: boolean;
  readonly properties: readonly PropertyLike[];
}

function outputKind(p: PropertyLike): string | undefined {
  const config = p.config ?? {};
  if (p.type === 'rollup') return typeof config.rollupOutputType === 'string' ? config.rollupOutputType : undefined;
  if (p.type === 'formula') {
    const kind = (config.formula as { outputType?: { kind?: unknown } } | null | undefined)?.outputType?.kind;
    return typeof kind === 'string' ? kind : undefined;
  }
  return undefined;
}

/** The properties for the columns; null inside a Workspace Folder whose properties are not known yet. */
export function workspacePropertyColumns(source: PropertyColumnsSource): WorkspacePropertyInfo[] | null {
  if (!source.isInWorkspace) return [];
  if (!source.propertyDefsKnown) return null;
  return source.properties.map((p) => ({
    id: p.id,
    name: p.displayName || p.name || p.id,
    type: p.type,
    icon: p.icon ?? undefined,
    outputKind: outputKind(p),
    config: p.config ?? undefined,
  }));
}

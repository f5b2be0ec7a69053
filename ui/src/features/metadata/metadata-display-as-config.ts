// The configured per-field "Display as" defaults of metadata date fields, read and written through
// the configuration manager.
import { core } from '$app_core/core/core.svelte';

/** The configured map; an empty map while the configuration is not there. */
export function readFileMetadataDisplayAsDefaults(): Record<string, string> {
  try {
    return core.config?.fileMetadataDisplayAsDefaults ?? {};
  } catch {
    return {};
  }
}

/** Stores the field's format, or removes it for none. */
export function writeFileMetadataDisplayAs(fieldId: string, choice: string | null | undefined): Promise<void> {
  return core.config.setFileMetadataDisplayAs(fieldId, choice ?? null);
}

// The configured per-field "Display as" defaults of metadata date fields.
import { core } from '$app_core/core/core.svelte';

/** The configured map; an empty map while the configuration is not there. */
export function readFileMetadataDisplayAsDefaults(): Record<string, string> {
  try {
    return core.config?.fileMetadataDisplayAsDefaults ?? {};
  } catch {
    return {};
  }
}

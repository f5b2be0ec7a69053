// Whether this build carries the content-author tools: a development build of the interface, or a
// native half that answers the author project root (its debug builds; release builds refuse).
import { invoke } from '$framework';

let known: boolean | null = null;
let pending: Promise<boolean> | null = null;

export function probeAuthoring(): Promise<boolean> {
  pending ??= (
    import.meta.env.DEV
      ? Promise.resolve(true)
      : invoke<string>('get_author_project_root_cmd').then(
          () => true,
          () => false,
        )
  ).then((v) => {
    known = v;
    return v;
  });
  return pending;
}

/** The answer once known (false until then; asking starts the probe). */
export function authoringAvailable(): boolean {
  if (known === null) void probeAuthoring();
  return import.meta.env.DEV || known === true;
}

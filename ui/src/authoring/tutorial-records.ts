// The tutorial files of the source tree as compiled into this build, for the content-author window.
import type { AuthorTutorialRecord } from './author-types';

const files = import.meta.glob<{ default: AuthorTutorialRecord }>('./tutorials/*.json', { eager: true });

/** Deep copies of the tutorial records, "welcome" and "workspaces" first, the others by id. */
export function getAuthorTutorialRecords(): AuthorTutorialRecord[] {
  const order = ['welcome', 'workspaces'];
  const records = Object.values(files).map((m) => structuredClone(m.default));
  return records.sort((a, b) => {
    const ia = order.indexOf(a.id);
    const ib = order.indexOf(b.id);
    if (ia !== ib) return (ia < 0 ? order.length : ia) - (ib < 0 ? order.length : ib);
    return a.id.localeCompare(b.id);
  });
}

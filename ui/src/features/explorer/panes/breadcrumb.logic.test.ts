import { describe, expect, it } from 'vitest';
import { buildPathBreadcrumbItems, presentBreadcrumb } from './breadcrumb.logic';

const labels = (items: { label: string }[]) => items.map((i) => i.label);

describe('breadcrumb', () => {
  it('builds the ancestors of a path', () => {
    expect(buildPathBreadcrumbItems('/')).toEqual([{ label: '/', path: '/', isRoot: true }]);
    expect(buildPathBreadcrumbItems('/home/a/').map((i) => i.path)).toEqual(['/', '/home', '/home/a']);
    expect(buildPathBreadcrumbItems('C:\\Users\\a').map((i) => i.path)).toEqual(['C:\\', 'C:\\Users', 'C:\\Users\\a']);
    expect(buildPathBreadcrumbItems('\\\\srv\\share\\x').map((i) => i.path)).toEqual(['\\\\srv\\share\\', '\\\\srv\\share\\x']);
    expect(buildPathBreadcrumbItems('rel/x').map((i) => i.path)).toEqual(['rel', 'rel/x']);
  });

  it('collapses long paths by width, nearest parent first in the menu', () => {
    const items = buildPathBreadcrumbItems('/Users/a/b/c/d');
    const narrow = presentBreadcrumb(items, 200);
    expect([labels(narrow.head), labels(narrow.collapsed), labels(narrow.tail)]).toEqual([['/'], ['c', 'b', 'a', 'Users'], ['d']]);
    const wide = presentBreadcrumb(items, 300);
    expect([labels(wide.head), labels(wide.collapsed), labels(wide.tail)]).toEqual([['/'], ['b', 'a', 'Users'], ['c', 'd']]);
    const short = presentBreadcrumb(buildPathBreadcrumbItems('/a/b'), 10);
    expect([short.head, short.collapsed, labels(short.tail)]).toEqual([[], [], ['/', 'a', 'b']]);
  });
});

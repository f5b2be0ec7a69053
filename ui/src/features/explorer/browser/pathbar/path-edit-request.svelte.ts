// Asking a pane's path bar to turn its breadcrumb into the path field ("Go to Path..."): the bar of
// that pane follows the request counter of its pane id.
const requests = $state<Record<string, number>>({});

export function requestPathEdit(paneId: string): void {
  requests[paneId] = (requests[paneId] ?? 0) + 1;
}

/** The number of requests made for a pane so far (reactive). */
export function pathEditRequests(paneId: string): number {
  return requests[paneId] ?? 0;
}

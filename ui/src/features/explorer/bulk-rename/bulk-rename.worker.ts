// The bulk rename dialog's matching worker: runs a user's pattern over file names off the page's
// thread, so that a pattern that backtracks for ever can be stopped by ending the worker.
import { runMatchJob, type MatchJob } from './bulk-rename.logic';

const scope = self as unknown as { onmessage: ((e: MessageEvent<MatchJob>) => void) | null; postMessage(m: unknown): void };
scope.onmessage = (e) => runMatchJob(e.data, (reply) => scope.postMessage(reply));

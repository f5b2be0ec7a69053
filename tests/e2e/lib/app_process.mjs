// The app's own process under the session's driver, for tests that end it the hard way.
import { readdirSync, readFileSync } from 'node:fs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The pids of `pid`'s descendants. */
export function descendants(pid) {
  const out = [];
  const walk = (p) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      return;
    }
    for (const t of tasks) {
      let kids = '';
      try {
        kids = readFileSync(`/proc/${p}/task/${t}/children`, 'utf8');
      } catch {}
      for (const c of kids.split(/\s+/).filter(Boolean).map(Number)) {
        out.push(c);
        walk(c);
      }
    }
  };
  walk(pid);
  return out;
}

/** The korvel process the session's driver started. */
export function appPid(k) {
  const found = descendants(k.driver.pid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'korvel';
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`one korvel process under the driver, found ${JSON.stringify(found)}`);
  return found[0];
}

export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] !== 'Z';
  } catch {
    return false;
  }
};

/** Ends the app with SIGKILL (nothing of it runs after) and waits until it is gone; answers its pid. */
export async function killApp(k, pid = appPid(k)) {
  process.kill(pid, 'SIGKILL');
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  if (alive(pid)) throw new Error(`korvel ${pid} is still running after SIGKILL`);
  return pid;
}

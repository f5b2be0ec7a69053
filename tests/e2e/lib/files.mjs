// File-system helpers of the tests that look at what the app wrote under its home.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

/** Every file named `name` below `dir`. */
export function findFiles(dir, name) {
  const out = [];
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    let st;
    try {
      st = statSync(p);
    } catch {
      continue;
    }
    if (st.isDirectory()) out.push(...findFiles(p, name));
    else if (entry === name) out.push(p);
  }
  return out;
}

// What the build under test holds besides what every build does.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

/**
 * Whether the app under test honours the test hooks that only a debug build compiles in: the named
 * crash and pause points (`KORVEL_TEST_CRASH_AT`, …), downloads from loopback
 * (`KORVEL_TEST_ALLOW_PRIVATE_DOWNLOADS`) and the content-author window. The build tree beside the
 * binary says which build it is; a binary without one is taken as a release build.
 */
export function hasTestHooks(bin = process.env.KORVEL_BIN) {
  try {
    return /^CMAKE_BUILD_TYPE:STRING=Debug$/m.test(readFileSync(join(dirname(bin), 'CMakeCache.txt'), 'utf8'));
  } catch {
    return false;
  }
}

/** The reason a case that needs those hooks gives when it does not run. */
export const NEEDS_TEST_HOOKS = 'needs the test hooks of a debug build (this build has none)';

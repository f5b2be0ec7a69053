// A private X server for a test file whose windows must keep the keyboard focus: windows of tests
// running alongside on the shared display would otherwise take it. Its display becomes this process's
// DISPLAY, which the driver and the app inherit.
import { execFileSync, spawn } from 'node:child_process';
import { after, before } from 'node:test';

export async function startPrivateX() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
  });
  process.env.DISPLAY = `:${display}`;
  return server;
}

/** A private X server for the tests of the calling file: started before them, stopped after them. */
export function usePrivateX() {
  let server;
  before(async () => {
    server = await startPrivateX();
  });
  after(() => server?.kill());
}

/** xdotool on this process's display (keys and the pointer take the user's road through X). */
export const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env: process.env }).trim();

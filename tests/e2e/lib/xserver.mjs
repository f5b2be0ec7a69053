// A private X server for a test file whose windows must keep the keyboard focus: windows of tests
// running alongside on the shared display would otherwise take it. Its display becomes this process's
// DISPLAY, which the driver and the app inherit.
import { spawn } from 'node:child_process';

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

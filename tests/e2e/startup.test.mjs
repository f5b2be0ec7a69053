// Process start-up modes of the real executable, and the frames a user sees while the window starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

test('capture-host mode opens no window and reports its failure with status 1', () => {
  const home = mkdtempSync(join(tmpdir(), 'korvel-capture-'));
  try {
    // No DISPLAY: a desktop start would fail; the capture host never touches the display.
    const env = { ...process.env, KORVEL_HOME: join(home, '.korvel'), HOME: home, DISPLAY: '', WAYLAND_DISPLAY: '' };
    const r = spawnSync(process.env.KORVEL_BIN, ['/some/file.txt', '--capture-host'], { env, input: '', timeout: 20000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr.toString(), /^Capture host failed: .+\n$/m);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('a desktop start without a display ends with the fatal status 101', () => {
  const home = mkdtempSync(join(tmpdir(), 'korvel-nodisplay-'));
  try {
    const env = { ...process.env, KORVEL_HOME: join(home, '.korvel'), HOME: home, DISPLAY: '', WAYLAND_DISPLAY: '' };
    const r = spawnSync(process.env.KORVEL_BIN, ['--CAPTURE-HOST'], { env, timeout: 20000 });
    assert.equal(r.status, 101);
    assert.match(r.stderr.toString(), /building the application/);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// The frames a user sees while the window starts, read from a display of this test's own: from the
// first frame the window shows until its home rows are painted (and a little after), no frame is
// black (an unpainted window) or in the other colour scheme. The probe (korvel-test-frame-probe,
// built beside the executable) reads the window's pixels from the screen as fast as it can.
const PROBE = join(dirname(process.env.KORVEL_BIN ?? ''), 'korvel-test-frame-probe');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function ownDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    detached: true,
  });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return { xvfb, display: `:${number}` };
}

/** Starts the probe on `display`; `stop()` ends it and gives the frames it saw. */
function probeFrames(display) {
  const env = { ...process.env, DISPLAY: display };
  delete env.XAUTHORITY;
  const probe = spawn(PROBE, ['korvel'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  probe.stdout.on('data', (d) => (out += d));
  const ended = new Promise((resolve) => probe.once('exit', resolve));
  return {
    async stop() {
      probe.stdin.end();
      await Promise.race([ended, sleep(5000)]);
      probe.kill('SIGKILL');
      return out
        .split('\n')
        .filter((l) => l.startsWith('{'))
        .map((l) => JSON.parse(l));
    },
  };
}

const luminance = (hex) => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

for (const scheme of ['dark', 'light']) {
  test(`from its first frame the window shows the ${scheme} scheme's background, never black`, async () => {
    const { xvfb, display } = await ownDisplay();
    const saved = { DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY };
    process.env.DISPLAY = display;
    delete process.env.XAUTHORITY;
    const root = mkdtempSync(join(tmpdir(), `korvel-frames-${scheme}-`));
    let k;
    try {
      mkdirSync(join(root, 'home', '.korvel'), { recursive: true });
      for (let i = 0; i < 12; i++) mkdirSync(join(root, 'home', `folder-${String(i).padStart(2, '0')}`));
      writeFileSync(join(root, 'home', '.korvel', 'config.toml'), `[appearance]\ncolor_scheme = "${scheme}"\n`);
      const probe = probeFrames(display);
      k = await startKorvel({ root });
      const painted = await k.waitFor(
        () => {
          const m = performance.getEntriesByName('korvel:first-rows')[0];
          return m ? performance.timeOrigin + m.startTime : null;
        },
        { timeout: 60000, interval: 50 },
      );
      await sleep(500);
      const frames = await probe.stop();
      const before = frames.filter((f) => f.t <= painted);
      assert.ok(before.length >= 1, `no frame seen before the first rows (${frames.length} in all)`);
      for (const f of frames) {
        const text = `frame at ${(f.t - painted).toFixed(0)} ms from the first rows: ${JSON.stringify(f)}`;
        assert.ok(f.black / f.n <= 0.02, `black ${text}`);
        if (scheme === 'dark') {
          assert.ok(luminance(f.top) < 0.35 && f.light / f.n < 0.3, `light ${text}`);
        } else {
          assert.ok(luminance(f.top) > 0.65 && f.dark / f.n < 0.3, `dark ${text}`);
        }
      }
    } finally {
      await k?.stop({ keepRoot: true });
      rmSync(root, { recursive: true, force: true });
      try {
        process.kill(-xvfb.pid, 'SIGTERM');
      } catch {}
      for (const [key, v] of Object.entries(saved)) {
        if (v === undefined) delete process.env[key];
        else process.env[key] = v;
      }
    }
  });
}

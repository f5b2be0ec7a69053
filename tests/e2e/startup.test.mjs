// Process start-up modes of the real executable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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

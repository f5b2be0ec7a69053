// A small WebDriver client for the real Korvel under WebKitWebDriver.
//
// Each `startKorvel()` makes a fresh home tree in a temporary folder (KORVEL_HOME, XDG data, cache and
// config dirs), starts WebKitWebDriver on a free port and opens a session whose browser is the korvel
// binary started with --automation; the session drives the window "main".
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BIN = process.env.KORVEL_BIN;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Korvel {
  constructor(base, sessionId, driver, home, root) {
    this.base = base;
    this.sessionId = sessionId;
    this.driver = driver;
    this.home = home;
    this.root = root;
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.sessionId}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  /** Runs `fn` (a function source taking `args` and returning a value or promise) in the page. */
  async exec(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message ? e.message : e) }));`;
    const r = await this.request('POST', '/execute/async', { script, args });
    if (!r.ok) throw new Error(r.e);
    return r.v;
  }

  /** Calls a native command from the page through the interface's framework module. */
  async invoke(cmd, args = {}) {
    return this.exec(
      async (cmd, args) => {
        const res = await fetch('korvel-ipc://localhost/' + encodeURIComponent(cmd), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
        const text = await res.text();
        if (!res.ok) throw new Error(text);
        return text ? JSON.parse(text) : null;
      },
      cmd,
      args,
    );
  }

  /** The labels of the open windows, sorted. */
  async windowLabels() {
    return (await this.invoke('plugin:window|get_all_windows')).sort();
  }

  /** Starts keeping every event named in `names` that reaches this page (see `recordedEvents`). */
  async recordEvents(names) {
    await this.exec((names) => {
      const bridge = window.__KORVEL_IPC__;
      window.__e2eEvents = window.__e2eEvents || [];
      if (!bridge.__e2eWrapped) {
        const inner = bridge.dispatch.bind(bridge);
        bridge.__e2eNames = new Set();
        bridge.dispatch = (e, p) => {
          if (bridge.__e2eNames.has(e)) window.__e2eEvents.push({ event: e, payload: p });
          return inner(e, p);
        };
        bridge.__e2eWrapped = true;
      }
      for (const n of names) bridge.__e2eNames.add(n);
    }, names);
  }

  /** The events kept since `recordEvents`, oldest first. */
  async recordedEvents() {
    return this.exec(() => window.__e2eEvents || []);
  }

  async url() {
    return this.request('GET', '/url');
  }

  async screenshot() {
    return Buffer.from(await this.request('GET', '/screenshot'), 'base64');
  }

  async waitFor(fn, { timeout = 10000, interval = 100, args = [] } = {}) {
    const until = Date.now() + timeout;
    let last;
    while (Date.now() < until) {
      try {
        last = await this.exec(fn, ...args);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(interval);
    }
    throw new Error(`timed out waiting for ${fn.toString()}: ${last}`);
  }

  async stop() {
    try {
      await fetch(`${this.base}/session/${this.sessionId}`, { method: 'DELETE' });
    } catch {}
    this.driver.kill('SIGTERM');
    await sleep(200);
    rmSync(this.root, { recursive: true, force: true });
  }
}

export async function startKorvel({ args = [] } = {}) {
  if (!BIN) throw new Error('KORVEL_BIN is not set');
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  const home = join(root, 'home');
  for (const d of ['home', 'xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, d));
  const port = await freePort();
  const env = {
    ...process.env,
    KORVEL_HOME: join(home, '.korvel'),
    HOME: home,
    XDG_DATA_HOME: join(root, 'xdg-data'),
    XDG_CACHE_HOME: join(root, 'xdg-cache'),
    XDG_CONFIG_HOME: join(root, 'xdg-config'),
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  driver.stderr.on('data', (d) => (stderr += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {}
    await sleep(50);
  }
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: BIN, args: ['--automation', ...args] },
        },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) {
    driver.kill();
    throw new Error(`cannot start a session: ${JSON.stringify(json.value)} ${stderr}`);
  }
  const k = new Korvel(base, json.value.sessionId, driver, home, root);
  await k.waitFor(() => document.readyState === 'complete' && location.protocol === 'korvel:');
  return k;
}

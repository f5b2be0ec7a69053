// A small WebDriver client for the real Korvel under WebKitWebDriver.
//
// Each `startKorvel()` makes a fresh home tree in a temporary folder (KORVEL_HOME, XDG data, cache and
// config dirs), starts WebKitWebDriver on a free port and opens a session whose browser is the korvel
// binary started with --automation; the session drives the window "main".
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { alive, descendants } from './app_process.mjs';

const BIN = process.env.KORVEL_BIN;

// No start in a test or a bench asks the maker's update feed (the app checks 5 s after every start):
// an empty KORVEL_UPDATE_ENDPOINT leaves the app without a feed. Set here, it reaches the driver's
// starts and the tests' own launches of the binary alike; a test of the check passes its loopback
// feed in `env`.
process.env.KORVEL_UPDATE_ENDPOINT ??= '';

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
    if (!res.ok) {
      let text = `WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`;
      // The session is gone when the app ended: its last output says why (a crash report, an abort).
      const gone = json.value?.error === 'invalid session id';
      if (gone && this.appOutput) text += `\n--- the app's last output ---\n${this.appOutput().slice(-4000)}`;
      throw Object.assign(new Error(text), { sessionGone: gone });
    }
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
        // Through the window's bridge, which adds the channel secret that every command needs.
        const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
        const text = await res.text();
        if (!res.ok) throw new Error(text);
        return text ? JSON.parse(text) : null;
      },
      cmd,
      args,
    );
  }

  /**
   * A command's answer as the channel delivered it to the page: {ok, text}, the text being the JSON
   * as sent (a value handed back through the driver would not keep its key order) or the failure.
   */
  async invokeText(cmd, args = {}) {
    return this.exec(
      async (cmd, args) => {
        const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
        return { ok: res.ok, text: await res.text() };
      },
      cmd,
      args,
    );
  }

  /** The local-file URL of `path` as the interface builds it (with this launch's proof). */
  async fileUrl(path) {
    return this.exec((path) => window.__KORVEL_IPC__.files + path.split('/').map(encodeURIComponent).join('/'), path);
  }

  /** The labels of the open windows, sorted. */
  async windowLabels() {
    return (await this.invoke('plugin:window|get_all_windows')).sort();
  }

  /**
   * Starts keeping every event named in `names` that reaches this page (see `recordedEvents`). With
   * `swallow`, those events are kept from the interface (e.g. a close request the page would act on).
   */
  async recordEvents(names, { swallow = false } = {}) {
    await this.exec(
      (names, swallow) => {
        const bridge = window.__KORVEL_IPC__;
        window.__e2eEvents = window.__e2eEvents || [];
        if (!bridge.__e2eWrapped) {
          // The interface puts its own dispatcher in place when it first listens, which may be after
          // this (a slow start): the recorder stays in front of whichever dispatcher is set later.
          let inner = bridge.dispatch;
          bridge.__e2eNames = new Set();
          bridge.__e2eSwallow = new Set();
          const recorder = (e, p) => {
            if (bridge.__e2eNames.has(e)) window.__e2eEvents.push({ event: e, payload: p });
            if (bridge.__e2eSwallow.has(e)) return undefined;
            return inner.call(bridge, e, p);
          };
          Object.defineProperty(bridge, 'dispatch', {
            configurable: true,
            enumerable: true,
            get: () => recorder,
            set: (f) => {
              inner = f;
            },
          });
          bridge.__e2eWrapped = true;
        }
        for (const n of names) {
          bridge.__e2eNames.add(n);
          if (swallow) bridge.__e2eSwallow.add(n);
        }
      },
      names,
      swallow,
    );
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
        // A session that is gone (the app ended) never comes back: waiting on would only hide why.
        if (e.sessionGone) throw e;
        last = e;
      }
      await sleep(interval);
    }
    throw new Error(`timed out waiting for ${fn.toString()}: ${last}`);
  }

  /** With `keepRoot`, the home tree stays for a later `startKorvel({ root })`. */
  async stop({ keepRoot = false } = {}) {
    // Ending the session closes the app; a driver or app that does not answer is killed with its
    // whole process group, so a test never hangs in its clean-up. What the app started in a session
    // of its own (a terminal's shell) is not in that group: it ends on its terminal's hang-up and may
    // still write in the home tree as it goes (a shell's history), so it is waited for (and killed
    // when it lingers) before the tree is removed.
    const tree = descendants(this.driver.pid);
    try {
      await fetch(`${this.base}/session/${this.sessionId}`, { method: 'DELETE', signal: AbortSignal.timeout(5000) });
    } catch {}
    const group = -this.driver.pid;
    const exited = new Promise((resolve) => {
      if (this.driver.exitCode !== null || this.driver.signalCode !== null) resolve();
      else this.driver.once('exit', resolve);
    });
    try {
      process.kill(group, 'SIGTERM');
    } catch {}
    await Promise.race([exited, sleep(3000)]);
    try {
      process.kill(group, 'SIGKILL');
    } catch {}
    await sleep(100);
    for (let i = 0; i < 100 && tree.some(alive); i++) await sleep(50);
    for (const pid of tree.filter(alive)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    for (let i = 0; i < 40 && tree.some(alive); i++) await sleep(50);
    if (this.ownsRoot !== false && !keepRoot) rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/**
 * With `root` (the `root` of an earlier, stopped session), the app starts again on that same home tree
 * and `stop()` leaves the folder in place; without it, a fresh tree is made and removed on `stop()`.
 * `binary` starts another executable in place of KORVEL_BIN (a wrapper that execs it). `firstRun`
 * leaves the welcome tutorial unseen (it starts by itself once the window is ready). `env` changes the
 * environment of the driver and the app (`undefined` removes a variable, e.g. DBUS_SESSION_BUS_ADDRESS).
 */
export async function startKorvel({ args = [], root: reuseRoot, binary = BIN, firstRun = false, env: envChanges = {} } = {}) {
  if (!BIN) throw new Error('KORVEL_BIN is not set');
  const root = reuseRoot ?? mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  const home = join(root, 'home');
  for (const d of ['home', 'xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, d), { recursive: true });
  // A fresh home tree counts the welcome tutorial as seen, so its first-run dialog stays out of the
  // tests' way; `firstRun` starts the app as a new user would meet it.
  const pluginData = join(home, '.korvel', 'state', 'plugin-data.json');
  if (!firstRun && !existsSync(pluginData)) {
    try {
      mkdirSync(join(home, '.korvel', 'state'), { recursive: true });
      writeFileSync(pluginData, JSON.stringify({ 'korvel.tutorials:completion': { welcome: 1 } }));
    } catch {
      // A test that put something else where the home tree goes (a file as ~/.korvel) starts an app
      // that never reaches its working interface, so no tutorial can start there.
    }
  }
  const env = {
    ...process.env,
    KORVEL_HOME: join(home, '.korvel'),
    HOME: home,
    XDG_DATA_HOME: join(root, 'xdg-data'),
    XDG_CACHE_HOME: join(root, 'xdg-cache'),
    XDG_CONFIG_HOME: join(root, 'xdg-config'),
  };
  // `env` changes the app's environment (a value of `undefined` takes the variable away).
  for (const [name, value] of Object.entries(envChanges)) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  // The driver picks the port of the app's inspector server, which the app then binds; between the
  // two another test's process can take it ("Failed to start remote inspector server … Address
  // already in use"), and the app never connects. The start is then made again with a new driver.
  let driver;
  let stderr = '';
  let base;
  let res;
  let json;
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    // Its own process group: stop() ends the driver and the app it started together.
    const child = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    driver = child;
    stderr = '';
    const lostInspector = new AbortController();
    child.stderr.on('data', (d) => {
      if (driver !== child) return; // a driver given up on
      stderr = (stderr + d).slice(-65536);
      if (stderr.includes('Failed to start remote inspector server')) lostInspector.abort(new Error('the inspector port was taken'));
    });
    base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {}
      await sleep(50);
    }
    // An app that never connects to the driver would hold the session request (and the test) forever.
    try {
      res = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: {
              'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
            },
          },
        }),
        signal: AbortSignal.any([AbortSignal.timeout(120000), lostInspector.signal]),
      });
      json = await res.json();
    } catch (error) {
      try {
        process.kill(-driver.pid, 'SIGKILL');
      } catch {}
      if (lostInspector.signal.aborted && attempt < 3) continue;
      throw new Error(`cannot start a session: ${error.message} ${stderr}`);
    }
    break;
  }
  if (!res.ok) {
    driver.kill();
    throw new Error(`cannot start a session: ${JSON.stringify(json.value)} ${stderr}`);
  }
  const k = new Korvel(base, json.value.sessionId, driver, home, root);
  k.ownsRoot = reuseRoot === undefined;
  k.env = env; // the app's environment, for a second launch on the same home tree
  k.appOutput = () => stderr;
  await k.waitFor(() => document.readyState === 'complete' && location.protocol === 'korvel:');
  return k;
}

// A small WebDriver client for the real window: starts WebKitWebDriver, which starts Wrenly
// with --automation, and talks to the page through the session.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binary = process.env.WRENLY_BINARY ?? path.resolve(here, '../../build/wrenly');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Private folders for one program instance; reuse `home` to see what a previous run left.
export function makeHome() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'wrenly-e2e-'));
  for (const d of ['.local/share', '.cache', '.config']) mkdirSync(path.join(root, d), { recursive: true });
  return {
    root,
    env: {
      HOME: root,
      XDG_DATA_HOME: path.join(root, '.local/share'),
      XDG_CACHE_HOME: path.join(root, '.cache'),
      XDG_CONFIG_HOME: path.join(root, '.config'),
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

async function request(base, method, url, body, timeoutMs = 30000) {
  const res = await fetch(base + url, {
    method,
    headers: body ? { 'content-type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}

export class Session {
  static async start({ env = {}, args = [], program = binary } = {}) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let log = '';
    driver.stdout.on('data', (d) => (log += d));
    driver.stderr.on('data', (d) => (log += d));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        await request(base, 'GET', '/status', undefined, 1000);
        break;
      } catch (err) {
        if (i > 100) throw new Error(`WebKitWebDriver did not start: ${err}\n${log}`);
        await sleep(100);
      }
    }
    const started = performance.now();
    const value = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } },
      },
    });
    const session = new Session(base, value.sessionId, driver, () => log);
    await session.waitLoaded();
    session.launchMs = performance.now() - started;
    return session;
  }

  constructor(base, id, driver, log) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.log = log;
  }

  cmd(method, url, body) {
    return request(this.base, method, `/session/${this.id}${url}`, body);
  }

  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // Posts one message to the native bridge and returns the envelope it answers with.
  invoke(cmd, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.wrenly.postMessage({ cmd: arguments[0], args: arguments[1] })
         .then((r) => done(typeof r === 'string' ? JSON.parse(r) : r), (err) => done({ bridgeError: String(err) }));`,
      cmd,
      args,
    );
  }

  async waitLoaded() {
    for (let i = 0; i < 100; i++) {
      const state = await this.execute('return document.readyState').catch(() => 'loading');
      if (state === 'complete') return;
      await sleep(100);
    }
    throw new Error('the page did not finish loading');
  }

  // The process ids of the program and its web processes.
  processIds() {
    const ids = [];
    const walk = (pid) => {
      ids.push(pid);
      let out = '';
      try {
        out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' });
      } catch {}
      for (const child of out.split('\n').map((l) => l.trim()).filter(Boolean)) walk(Number(child));
    };
    let out = '';
    try {
      out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(this.driver.pid)], { encoding: 'utf8' });
    } catch {}
    for (const child of out.split('\n').map((l) => l.trim()).filter(Boolean)) walk(Number(child));
    return ids;
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    await this.cmd('DELETE', '').catch(() => {});
    const ended = () => this.driver.exitCode !== null || this.driver.signalCode !== null;
    if (!ended()) {
      const exited = new Promise((r) => this.driver.once('exit', r));
      this.driver.kill('SIGTERM');
      await exited;
    }
  }
}

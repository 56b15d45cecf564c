// Shared set-up of the browser tests: the controller simulator and the real
// rux-dali process on loopback ports, a temporary settings file, and the
// machine's own chromium driven by playwright-core (never a downloaded browser).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const binDir = process.env.RUX_BIN_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build');
export const CHROMIUM = process.env.RUX_CHROMIUM || '/usr/bin/chromium';

export const DESKTOP = { viewport: { width: 1280, height: 800 } };
export const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 1 };

// Polls fn until it returns a truthy value; fails with what after the deadline.
export async function until(fn, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Starts one of the built executables, inside the network namespace netns when one is named.
export function startProcess(file, args, netns = null) {
  const exe = path.join(binDir, file);
  const [command, argv] = netns ? ['ip', ['netns', 'exec', netns, exe, ...args]] : [exe, args];
  const child = spawn(command, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = { child, out: '', exited: false };
  child.stdout.on('data', d => { proc.out += d; });
  child.stderr.on('data', d => { proc.out += d; });
  child.on('exit', () => { proc.exited = true; });
  return proc;
}

export function stopProcess(proc) {
  if (!proc || proc.exited) return Promise.resolve();
  return new Promise(resolve => {
    proc.child.once('exit', resolve);
    proc.child.kill('SIGTERM');
  });
}

// Lines to the simulator's control port over one connection; resolves with
// the answer lines once every line is answered.
export function simControlLines(port, lines) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let buf = '';
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(lines.map(l => l + '\n').join('')));
    sock.on('data', d => {
      buf += d;
      const answers = buf.split('\n');
      if (answers.length <= lines.length) return;
      sock.end();
      resolve(answers.slice(0, lines.length));
    });
    sock.on('error', reject);
  });
}

// One line to the simulator's control port, one line back (JSON, "ok" or an error).
export function simControl(port, line) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let buf = '';
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(line + '\n'));
    sock.on('data', d => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl < 0) return;
      sock.end();
      const answer = buf.slice(0, nl);
      if (answer.startsWith('error:')) reject(new Error(answer));
      else resolve(answer === 'ok' ? answer : JSON.parse(answer));
    });
    sock.on('error', reject);
  });
}

// The simulator and the server, connected to each other. simArgs go to the
// simulator; connect: false leaves the server without a controller; settings
// (given the simulator's address) is written as the settings file beforehand;
// password is set with -set-password before the server starts.
export async function startSystem({ simArgs = [], connect = true, settings = null, password = null } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'rux-e2e-'));
  const sim = startProcess('rux-dali-sim', ['-listen', '127.0.0.1:0', '-control', '127.0.0.1:0', ...simArgs]);
  const ports = await until(() => {
    if (sim.exited) throw new Error('simulator exited: ' + sim.out);
    const m = /контроллер 127\.0\.0\.1:(\d+), управление 127\.0\.0\.1:(\d+)/.exec(sim.out);
    return m && { sim: Number(m[1]), control: Number(m[2]) };
  }, 'the simulator to start');
  const simAddr = '127.0.0.1:' + ports.sim;
  const config = path.join(dir, 'config.json');
  if (settings) writeFileSync(config, JSON.stringify(settings(simAddr)));
  if (password !== null) {
    execFileSync(path.join(binDir, 'rux-dali'), ['-config', config, '-set-password'], { input: password + '\n' });
  }

  const webPort = await freePort();
  const args = ['-listen', '127.0.0.1:' + webPort, '-config', config];
  if (connect) args.push('-controller', simAddr);
  const url = 'http://127.0.0.1:' + webPort;
  let server = null;
  async function startServer() {
    server = startProcess('rux-dali', args);
    await until(async () => {
      if (server.exited) throw new Error('server exited: ' + server.out);
      try {
        const res = await fetch(url + '/api/state');
        return res.ok || (password !== null && res.status === 401);
      } catch {
        return false;
      }
    }, 'the server to answer');
  }
  await startServer();

  const sys = {
    url,
    simAddr,
    config,
    control: line => simControl(ports.control, line),
    controlLines: lines => simControlLines(ports.control, lines),
    state: async () => (await fetch(url + '/api/state')).json(),
    post: (route, body = {}) => fetch(url + route, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    }),
    stopServer: () => stopProcess(server),
    startServer,
    async stop() {
      await stopProcess(server);
      await stopProcess(sim);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  if (connect && password === null) await until(async () => (await sys.state()).status.connected, 'the link to connect');
  return sys;
}

// executablePath: a stand-in for the machine's chromium, such as a script that
// runs it inside a network namespace.
export function launchBrowser(executablePath = CHROMIUM) {
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page of a fresh browser context; collects page errors so a test can check
// none happened. prepare (given the page) runs before it loads, for routes and
// scripts that must be in place from the start.
export async function openPage(browser, url, device = DESKTOP, prepare = null) {
  const context = await browser.newContext({ ...device, locale: 'ru-RU', acceptDownloads: true });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', e => page.errors.push(e.message));
  if (prepare) await prepare(page);
  await page.goto(url);
  return page;
}

// The settings of a controller whose lamps 1..n were stored as read and present, in no group.
export function storedLamps(n, extra = {}) {
  const lamps = {};
  for (let i = 0; i < n; i++) lamps[i] = { groups: 0, groups_read: true, scanned: true, present: true, ...extra[i] };
  return addr => ({ devices: { [addr]: { lamps } } });
}

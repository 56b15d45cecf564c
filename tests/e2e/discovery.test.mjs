// The discovery dialog against the real server, which searches only the
// networks of namespaces this test makes: the server and the browser run in
// one, joined by veth pairs (TEST-NET-1) to one where the simulator answers
// the probes as the controller and one where it answers as a network module.
// Nothing is sent in the machine's own namespace; without root the test skips.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CHROMIUM, launchBrowser, openPage, startProcess, stopProcess, until } from './harness.mjs';

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
// Named like the C++ tests' namespaces, whose clean-up also removes ones a killed run left behind.
const nsName = tag => `rux-${process.pid}-e2e-${tag}`;

// Why namespaces cannot be made here, or null when they can.
function namespacesUnavailable() {
  if (process.getuid() !== 0) return 'making network namespaces needs root';
  try {
    ip('netns', 'add', nsName('probe'));
    ip('netns', 'del', nsName('probe'));
    return null;
  } catch (e) {
    return 'cannot make a network namespace: ' + String(e.stderr || e.message).trim();
  }
}
const skip = namespacesUnavailable();

const CONTROLLER_PORT = 1900;  // not the usual 1824: the port field's value is what counts
const namespaces = [];
const procs = [];
let dir, browser, web;

// Chromium fails the requests in flight when its network changes (ERR_NETWORK_CHANGED),
// so the links must be settled before it starts: no IPv6 address that would finish its
// duplicate detection a second later, and every link up at both ends.
function namespace(tag) {
  const name = nsName(tag);
  ip('netns', 'add', name);
  namespaces.push(name);
  execFileSync('ip', ['netns', 'exec', name, 'sysctl', '-qw', 'net.ipv6.conf.default.disable_ipv6=1']);
  ip('-n', name, 'link', 'set', 'lo', 'up');
  return name;
}

const links = [];

function veth(a, ifA, addrA, b, ifB, addrB) {
  ip('-n', a, 'link', 'add', ifA, 'type', 'veth', 'peer', 'name', ifB, 'netns', b);
  ip('-n', a, 'addr', 'add', addrA, 'dev', ifA);
  ip('-n', b, 'addr', 'add', addrB, 'dev', ifB);
  ip('-n', a, 'link', 'set', ifA, 'up');
  ip('-n', b, 'link', 'set', ifB, 'up');
  links.push([a, ifA], [b, ifB]);
}

const linkUp = ([ns, dev]) =>
  execFileSync('ip', ['-n', ns, '-o', 'link', 'show', dev], { encoding: 'utf8' }).includes(' state UP ');

async function started(file, args, netns, line) {
  const proc = startProcess(file, args, netns);
  procs.push(proc);
  await until(() => {
    if (proc.exited) throw new Error(file + ' exited: ' + proc.out);
    return proc.out.includes(line);
  }, file + ' to start');
  return proc;
}

before(async () => {
  if (skip) return;
  web = namespace('web');
  const plc = namespace('plc'), mod = namespace('mod');
  veth(web, 'sa', '192.0.2.1/28', plc, 'p0', '192.0.2.2/28');
  veth(web, 'sb', '192.0.2.17/28', mod, 'm0', '192.0.2.18/28');
  await until(() => links.every(linkUp), 'the test links to come up');
  await started('rux-dali-sim', ['-listen', '0.0.0.0:' + CONTROLLER_PORT, '-discovery', '0.0.0.0:1901'], plc,
    'обнаружение UDP 1901');
  await started('rux-dali-sim', ['-listen', '127.0.0.1:0', '-discovery', '0.0.0.0:1901', '-ebyte', '02:00:5E:10:00:01'],
    mod, 'обнаружение UDP 1901');
  dir = mkdtempSync(path.join(os.tmpdir(), 'rux-e2e-'));
  await started('rux-dali', ['-listen', '127.0.0.1:8912', '-config', path.join(dir, 'config.json')], web,
    'Веб-интерфейс:');
  // The browser in the server's namespace, where 127.0.0.1 is the server's loopback.
  const chromium = path.join(dir, 'chromium');
  writeFileSync(chromium, `#!/bin/sh\nexec ip netns exec ${web} ${CHROMIUM} "$@"\n`);
  chmodSync(chromium, 0o755);
  browser = await launchBrowser(chromium);
});

after(async () => {
  await browser?.close();
  for (const p of procs) await stopProcess(p);
  for (const name of namespaces) ip('netns', 'del', name);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const texts = (page, sel) => page.$$eval(sel, els => els.map(e => e.innerText));

// The page once it has drawn its first state: the header no longer moves under a click.
async function openDrawn() {
  const page = await openPage(browser, 'http://127.0.0.1:8912');
  await until(() => page.evaluate(() => performance.getEntriesByName('rux-first-state').length > 0),
    'the first state to be drawn');
  return page;
}

test('the dialog lists the controller and the module, and a click connects on the port field\'s port',
  { skip: skip ?? false }, async () => {
    const page = await openDrawn();
    await page.fill('#port', String(CONTROLLER_PORT));
    assert.equal(await page.getAttribute('#btn-discover', 'title'), 'Широковещательный UDP-поиск контроллеров в сети');
    await page.click('#btn-discover');
    assert.equal(await page.textContent('#discover-dlg h3'), 'Контроллеры в сети');
    assert.equal(await page.textContent('#discover-list'), 'Идёт широковещательный поиск…');

    await until(async () => (await page.$$('#discover-list .found')).length > 0, 'the search to answer');
    assert.deepEqual(await texts(page, '#discover-list .found-ip'), ['192.0.2.2', '192.0.2.18']);
    assert.deepEqual(await texts(page, '#discover-list .found-text'), [
      'rux-dali-sim\nS/N RUX-001024 · прошивка 1.12 · через sa',
      'сетевой модуль EBYTE\nMAC 02:00:5E:10:00:01 · через sb',
    ]);
    // The simulator's controller sends its password with its self-description.
    assert.ok(!(await page.textContent('body')).includes('sim-password'));

    await page.click('#discover-list .found >> nth=0');
    assert.equal(await page.isVisible('#discover-dlg'), false);
    assert.equal(await page.inputValue('#host'), '192.0.2.2');
    await until(async () => (await page.getAttribute('#dot', 'class')) === 'dot on', 'the link to connect');
    assert.equal(await page.getAttribute('#dot', 'title'), 'подключено к 192.0.2.2:' + CONTROLLER_PORT);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

test('"Искать снова" searches again and "Закрыть" closes the dialog', { skip: skip ?? false }, async () => {
  const page = await openDrawn();
  await page.click('#btn-discover');
  await until(async () => (await page.$$('#discover-list .found')).length === 2, 'the first search');
  const searched = page.waitForResponse(r => r.url().endsWith('/api/discover'));
  await page.click('#btn-discover-again');
  assert.equal(await page.textContent('#discover-list'), 'Идёт широковещательный поиск…');
  assert.deepEqual((await searched).request().postDataJSON(), { timeout_ms: 3000 });
  await until(async () => (await page.$$('#discover-list .found')).length === 2, 'the second search');
  await page.click('#btn-discover-close');
  assert.equal(await page.isVisible('#discover-dlg'), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a refused search says why in the dialog', { skip: skip ?? false }, async () => {
  // With both links down the server has no network to search.
  for (const link of ['sa', 'sb']) ip('-n', web, 'link', 'set', link, 'down');
  try {
    const page = await openDrawn();
    await page.click('#btn-discover');
    await until(async () => (await page.textContent('#discover-list')).startsWith('поиск не удался'), 'the answer');
    assert.equal(await page.textContent('#discover-list'), 'поиск не удался: не найдено ни одного активного IPv4-интерфейса');
    assert.deepEqual(await texts(page, '.toast.error'), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    for (const link of ['sa', 'sb']) ip('-n', web, 'link', 'set', link, 'up');
  }
});

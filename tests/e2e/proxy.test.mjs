// The page, a state change and the event stream through Debian's nginx with
// TLS, set up from the site file in docs/ as an installer would.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { freePort, launchBrowser, startSystem, until } from './harness.mjs';

const SITE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../docs/nginx-rux-dali.conf');
const NGINX = '/usr/sbin/nginx';

let sys, browser, nginx, dir, proxyUrl, plainUrl, cert;

// The documented site, moved to loopback ports, a throw-away certificate and the tool's port.
function siteFor(port, plainPort, webUrl) {
  const site = readFileSync(SITE, 'utf8')
    .replace('listen 443 ssl;', `listen 127.0.0.1:${port} ssl;`)
    .replace(/^\s*listen \[::\]:443 ssl;\n/m, '')
    .replace('listen 80;', `listen 127.0.0.1:${plainPort};`)
    .replace(/^\s*listen \[::\]:80;\n/m, '')
    .replace(/ssl_certificate\s+\S+;/, `ssl_certificate ${dir}/cert.pem;`)
    .replace(/ssl_certificate_key\s+\S+;/, `ssl_certificate_key ${dir}/key.pem;`)
    .replaceAll('http://127.0.0.1:8912', webUrl);
  assert.ok(site.includes(webUrl) && site.includes(`${port} ssl`) && site.includes(`:${plainPort};`) && !site.includes('[::]'),
    'the site file has the expected shape');
  return site;
}

before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'] });
  dir = mkdtempSync(path.join(os.tmpdir(), 'rux-proxy-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', `${dir}/key.pem`, '-out', `${dir}/cert.pem`],
  { stdio: 'ignore' });
  cert = readFileSync(`${dir}/cert.pem`);
  const port = await freePort();
  const plainPort = await freePort();
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map(t => `${t}_temp_path ${dir}/${t};`).join('\n  ');
  writeFileSync(`${dir}/nginx.conf`, `pid ${dir}/nginx.pid;
error_log stderr;
events {}
http {
  access_log off;
  ${temp}
  ${siteFor(port, plainPort, sys.url)}
}
`);
  nginx = spawn(NGINX, ['-p', dir, '-c', `${dir}/nginx.conf`, '-g', 'daemon off;'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  nginx.stderr.on('data', d => { errors += d; });
  proxyUrl = `https://127.0.0.1:${port}`;
  plainUrl = `http://127.0.0.1:${plainPort}`;
  await until(async () => {
    if (nginx.exitCode !== null) throw new Error('nginx exited: ' + errors);
    try {
      return (await get('/api/state')).status === 200;
    } catch {
      return false;
    }
  }, 'nginx to answer');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  if (nginx && nginx.exitCode === null) {
    const exited = new Promise(resolve => nginx.once('exit', resolve));
    nginx.kill('SIGTERM');
    await exited;
  }
  await sys?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// One request through the proxy, trusting only the throw-away certificate.
function request(method, p, body = null) {
  return new Promise((resolve, reject) => {
    const req = https.request(proxyUrl + p, { method, ca: cert, headers: { 'Content-Type': 'application/json' } }, res => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', d => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}
const get = p => request('GET', p);

// The event stream through the proxy, from the given loopback address;
// messages are collected as they arrive.
function openStream(localAddress = '127.0.0.1') {
  const stream = { messages: [], req: null, ended: false };
  stream.req = https.get(proxyUrl + '/api/stream', { ca: cert, localAddress, agent: false }, res => {
    res.on('close', () => { stream.ended = true; });
    let buf = '';
    res.setEncoding('utf8');
    res.on('data', d => {
      buf += d;
      let end;
      while ((end = buf.indexOf('\n\n')) >= 0) {
        const block = buf.slice(0, end);
        buf = buf.slice(end + 2);
        const data = block.split('\n').filter(l => l.startsWith('data: ')).map(l => l.slice(6)).join('\n');
        if (data) stream.messages.push(JSON.parse(data));
      }
    });
  });
  stream.req.on('error', () => {});
  return stream;
}

test('the page loads and shows the live state through the proxy', async () => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, locale: 'ru-RU' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  await page.goto(proxyUrl + '/');
  await until(async () => (await page.getAttribute('#dot', 'class')) === 'dot on', 'the page to show the link');
  await until(async () => (await page.$$eval('#bus .badge', els => els.map(e => e.textContent))).includes('шина отвечает'),
    'the bus badges from the stream');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a state change reaches the event stream through the proxy as it is sent', async () => {
  const stream = openStream();
  try {
    await until(() => stream.messages.some(m => m.type === 'state'), 'the first state message');
    const answer = await request('POST', '/api/unit/0/level', JSON.stringify({ level: 77 }));
    assert.equal(answer.status, 200, answer.text);
    // A buffering proxy holds the tail of the message until more data comes, which here it does not.
    await until(() => stream.messages.some(m => m.type === 'state' && m.data.units[0].level === 77),
      'the state message with the new level', 5000);
  } finally {
    stream.req.destroy();
  }
});

test('plain HTTP is sent to HTTPS, and HTTPS answers ask the browser to keep to it', async () => {
  const plain = await fetch(plainUrl + '/api/state?x=1', { redirect: 'manual' });
  assert.equal(plain.status, 301);
  assert.equal(plain.headers.get('location'), 'https://127.0.0.1/api/state?x=1');
  const secure = await get('/api/state');
  assert.equal(secure.status, 200);
  assert.equal(secure.headers['strict-transport-security'], 'max-age=31536000');
});

// The tool sees every stream come from the proxy; the proxy names each client
// (here 127.0.0.2 to 127.0.0.11, seven streams each, more than the tool's 64
// per client in all).
test('70 streams of ten clients through the proxy: none is closed for another client', async () => {
  const streams = [];
  try {
    for (let i = 0; i < 70; i++) {
      const stream = openStream(`127.0.0.${2 + (i % 10)}`);
      streams.push(stream);
      await until(() => stream.messages.some(m => m.type === 'state'), `the first state message of stream ${i}`);
    }
    const answer = await request('POST', '/api/unit/0/level', JSON.stringify({ level: 33 }));
    assert.equal(answer.status, 200, answer.text);
    await until(() => streams.every(s => s.ended || s.messages.some(m => m.type === 'state' && m.data.units[0].level === 33)),
      'the new level on every stream', 10000);
    assert.deepEqual(streams.flatMap((s, i) => (s.ended ? [i] : [])), [], 'the streams that were closed');
  } finally {
    for (const s of streams) s.req.destroy();
  }
});

// The handover report printed to PDF by headless Chromium and read back with
// pdftotext, and the traffic log downloaded as CSV from the log tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, until } from './harness.mjs';

let sys, browser, tmp;
before(async () => {
  // Four units answer; the settings file also knows a fifth, unit 5, that is gone.
  sys = await startSystem({
    simArgs: ['-bus-up', '-units', '4', '-count-time', '100ms'],
    settings: addr => ({
      devices: {
        [addr]: {
          lamps: { 0: { name: 'Коридор' }, 1: { name: 'Кухня' }, 4: { name: 'Склад' } },
          groups: { 0: { name: 'Холл' }, 2: { name: 'Дежурный свет' } },
        },
      },
    }),
  });
  browser = await launchBrowser();
  tmp = mkdtempSync(path.join(os.tmpdir(), 'rux-report-'));
});
after(async () => {
  await browser?.close();
  await sys?.stop();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

const log = async () => (await fetch(sys.url + '/api/log?n=1000')).json();

// The installation the report describes: memberships read by a scan, a bound
// and named switch found working by the checklist, a refused command and a dropped connection in the log,
// a read-back of the background verification and a count of the bus.
async function commission() {
  await sys.controlLines(['unit-groups 0 5', 'unit-groups 1 1', 'fault refuse 0x75 0xF1']);
  assert.equal((await sys.post('/api/scan', { from: 0, to: 4 })).status, 200);
  await until(async () => {
    const job = (await sys.state()).job;
    return job && job.kind === 'scan' && !job.running;
  }, 'the group scan to end', 30000);
  assert.equal((await sys.post('/api/switch/2/bind', { ctrl_obj: 3, ctrl_ch: 2 })).status, 200);
  assert.equal((await sys.post('/api/switch/2/name', { name: 'У входа' })).status, 200);
  assert.equal((await sys.post('/api/unit/1/power', { on: true })).status, 502);
  await sys.control('fault clear');
  // The switch checklist: the switch is pressed and its group reacts.
  assert.equal((await sys.post('/api/switches/check')).status, 200);
  await until(async () => (await sys.state()).job.input === 2, 'the checklist to ask for switch 3');
  await sys.control('press 2');
  await until(async () => !(await sys.state()).job.running, 'the checklist to end');
  // A level the controller reports is read back by the background verification.
  await sys.controlLines(['unit 0 10 1', 'event 0x76 0 10']);
  await until(async () => (await sys.state()).verify, 'the verification pass');
  await sys.control('fault close');
  await until(async () => (await log()).some(e => e.kind === 'error'), 'the dropped connection in the log');
  await until(async () => (await sys.state()).status.connected, 'the link to come back');
  assert.equal((await sys.post('/api/bus/probe')).status, 200);
  await until(async () => (await sys.state()).bus.count_known, 'the bus count');
}

const pdfText = file => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).replace(/[ \t]+/g, ' ');

test('the handover report opens from the log tab and prints to PDF with the installation in it', async () => {
  await commission();
  const state = await sys.state();
  const page = await openPage(browser, sys.url + '/#log');
  const [report] = await Promise.all([page.context().waitForEvent('page'), page.click('#btn-report')]);
  const errors = [];
  report.on('pageerror', e => errors.push(e.message));
  await report.waitForSelector('body[data-ready="yes"]');
  const file = path.join(tmp, 'report.pdf');
  await report.pdf({ path: file, format: 'A4', printBackground: true });
  const text = pdfText(file);

  assert.match(text, /Отчёт о сдаче освещения DALI/);
  assert.ok(text.includes('Адрес ' + sys.simAddr), text);
  assert.ok(state.bus.firmware && text.includes('Прошивка ' + state.bus.firmware), text);
  assert.ok(state.bus.serial && text.includes('Серийный номер ' + state.bus.serial), text);
  // Uptime with its units, as people say it.
  assert.match(text, /Время работы \(как сообщает контроллер\) (\d+ ?мин )?\d+ ?с /);
  assert.match(text, /составлен \d\d\.\d\d\.\d{4} \d\d:\d\d/);
  // The four lamps of the bus; the named address that does not answer is no lamp of it.
  assert.match(text, /Светильников на шине: 4 \(подсчёт контроллера: 4\)/);
  assert.doesNotMatch(text, /Склад|Не отвечают/);
  // Unit 1 in groups 1 and 3 with its read-back, unit 2 in group 1; the group and switch rows.
  // The count at the end switched the lamps off, and the search after it read each lamp's level.
  assert.match(text, /\n ?1 Коридор ✓ ✓ погашен\n/);
  assert.match(text, /\n ?2 Кухня ✓ /);
  // Two groups to a row.
  assert.match(text, /\n ?1 Холл 2 3 Дежурный свет 1\n/);
  assert.match(text, /\n ?3 У входа выключатель группа DALI № 3 работает: группа включилась \(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\)\n/);
  assert.ok(state.verify && text.includes(`Последняя проверка ${state.verify.at}: опрошено 1 светильник, не ответили 0.`), text);
  // The refused command and the dropped connection, and nothing of the buttons.
  assert.match(text, /0x75 светильник вкл\/выкл → ОШИБКА/);
  assert.match(text, /Соединение с 127\.0\.0\.1:\d+ разорвано/);
  assert.doesNotMatch(text, /Печать|Готово к печати/);
  const pages = execFileSync('pdfinfo', [file], { encoding: 'utf8' }).match(/Pages:\s+(\d+)/)[1];
  assert.equal(pages, '1');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('the report fits a phone\'s width: one record a row where two do not fit', async () => {
  const page = await openPage(browser, sys.url + '/report.html', PHONE);
  await page.waitForSelector('body[data-ready="yes"]');
  // A phone's browser zooms out to whatever is wider than the screen, so the screen's own width is the measure.
  const width = PHONE.viewport.width;
  const [scroll, wide] = await page.evaluate(w => [document.documentElement.scrollWidth,
    [...document.querySelectorAll('body *')].filter(e => e.getBoundingClientRect().right > w).slice(0, 5)
      .map(e => e.tagName + '.' + e.className + ' ' + (e.textContent || '').slice(0, 40))], width);
  assert.ok(scroll <= width, `the report is ${scroll} px wide on a ${width} px screen: ${wide.join('; ')}`);
  await page.context().close();
});

// A minimal RFC 4180 reader with the semicolon of Russian Excel: quoted fields with doubled quotes, CRLF rows.
function parseCSV(text) {
  const rows = [];
  let row = [], field = '', quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[i++];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ';') { row.push(field); field = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(field); rows.push(row); row = []; field = ''; i++; }
    else field += c;
  }
  assert.equal(field + row.length, '0', 'the file ends with a whole row');
  return rows;
}

test('the log tab downloads every kept entry as CSV that Excel reads as UTF-8', async () => {
  // One entry whose text holds a quote, a comma, a line break and Cyrillic, on top of the real log.
  const tricky = { seq: 999999, date: '31.12.2026', time: '23:59:59.999', kind: 'info', text: 'Имя «Холл; "южный"»\nвторая строка' };
  const page = await openPage(browser, sys.url + '/#log', undefined, p => p.route('**/api/log?n=1000', async route => {
    const res = await route.fetch();
    route.fulfill({ response: res, json: [...await res.json(), tricky] });
  }));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-log-csv')]);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(download.suggestedFilename(), `rux-dali-log_${sys.simAddr.replace(/[:.]/g, '-')}_${today}.csv`);
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const rows = parseCSV(bytes.toString('utf8').slice(1));

  const entries = await log();
  assert.deepEqual(rows[0], ['№', 'дата', 'время', 'вид', 'текст', 'кадр (HEX)', 'команда']);
  const cmd = c => (c ? '0x' + c.toString(16).toUpperCase().padStart(2, '0') : '');
  const want = entries.map(e => [String(e.seq), e.date, e.time, e.kind, e.text, e.hex || '', cmd(e.cmd)]);
  assert.ok(entries.every(e => /^\d\d\.\d\d\.\d{4}$/.test(e.date)), 'every entry has its date');
  // The service may log more after the download; the file holds what was there then, in order.
  assert.deepEqual(rows.slice(1, -1), want.slice(0, rows.length - 2));
  assert.deepEqual(rows.at(-1), [String(tricky.seq), tricky.date, tricky.time, tricky.kind, tricky.text, '', '']);
  assert.ok(rows.some(r => r[3] === 'tx' && r[5] !== '' && r[6] !== ''), 'sent frames with their bytes and command');
  assert.ok(rows.some(r => r[4].includes(', ')), 'a real line with a comma');
  await page.context().close();
});

// A full installation: n named lamps, each in a group, and 16 named groups.
function fullBus(n) {
  const lamps = {};
  for (let i = 0; i < n; i++) {
    lamps[i] = { name: 'Светильник в помещении ' + (i + 1), groups: 1 << (i % 16), groups_read: true, scanned: true, present: true };
  }
  const groups = Object.fromEntries(Array.from({ length: 16 }, (_, g) => [g, { name: 'Группа помещения ' + (g + 1) }]));
  return addr => ({ devices: { [addr]: { lamps, groups } } });
}

test('the report takes one A4 page for 16 lamps and two for 64', async () => {
  for (const [lamps, pages] of [[16, 1], [64, 2]]) {
    const bus = await startSystem({ simArgs: ['-bus-up', '-units', String(lamps)], settings: fullBus(lamps) });
    try {
      const page = await openPage(browser, bus.url + '/report.html');
      await page.waitForSelector('body[data-ready="yes"]');
      assert.equal(await page.$$eval('table.matrix tbody tr', r => r.length), lamps);
      const file = path.join(tmp, `full-${lamps}.pdf`);
      await page.pdf({ path: file, format: 'A4', printBackground: true });
      assert.equal(execFileSync('pdfinfo', [file], { encoding: 'utf8' }).match(/Pages:\s+(\d+)/)[1], String(pages), `${lamps} lamps`);
      await page.context().close();
    } finally {
      await bus.stop();
    }
  }
});

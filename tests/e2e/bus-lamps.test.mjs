// A real bus with lamps at scattered addresses, 2, 5, 7, 9, 11 and 20–24 as
// an installer counts them, one of them (№ 21 «Коридор») in the baseline
// but gone: the page finds the others by itself, offers only the bus's lamps,
// names the missing one and draws what it does not know as unknown.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, until } from './harness.mjs';

// 0-based, as on the wire: the lamps that answer; 20 is the missing one.
const ANSWERING = [1, 4, 6, 8, 10, 19, 21, 22, 23];
const MISSING = 20;

let sys, browser, tmp;
before(async () => {
  sys = await startSystem({
    simArgs: ['-bus-up', '-units', ANSWERING.join(',')],
    settings: addr => ({
      devices: {
        [addr]: {
          baseline_at: '2027-01-04T10:00:00Z',
          lamps: { [MISSING]: { name: 'Коридор', groups: 1, groups_read: true, scanned: true, present: false, baseline_groups: 1 } },
        },
      },
    }),
  });
  browser = await launchBrowser();
  tmp = mkdtempSync(path.join(os.tmpdir(), 'rux-bus-'));
  await until(async () => (await sys.state()).units.filter(u => u.present).length === ANSWERING.length,
    'the connection to find the answering lamps');
});
after(async () => {
  await browser?.close();
  await sys?.stop();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

test('the connection found the lamps without a button; the missing one is counted and named', async () => {
  const s = await sys.state();
  assert.deepEqual(s.units.filter(u => u.present).map(u => u.index), ANSWERING);
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  await until(() => page.isChecked('#units-present'), 'the filter ticked once lamps answered');
  assert.deepEqual(await page.$$eval('#unit-cards .card:not([hidden]) .plate', p => p.map(x => Number(x.textContent) - 1)), ANSWERING);
  const named = 'не отвечают: 1 — № 21 «Коридор»';
  assert.equal(await page.textContent('#units-missing'), named);
  await until(async () => (await page.$$eval('#bus .badge', b => b.map(x => x.textContent))).includes(named), 'the header naming it');
  assert.match(await page.textContent('#units-count'), /на шине 10 светильников$/);
  await page.context().close();
});

test('a column tap marks only the bus lamps the filter shows, and the write posts only those', async () => {
  const page = await openPage(browser, sys.url + '/#matrix');
  await page.waitForSelector('#dot.on');
  await until(() => page.isChecked('#mx-present'), 'the filter ticked');
  await page.click('#mx .ghead:nth-child(3)');
  assert.match(await page.textContent('#apply-text'), /^Не записано изменений: 9\./);
  const [request] = await Promise.all([page.waitForRequest('**/api/apply'), page.click('#btn-apply')]);
  const changes = request.postDataJSON().changes;
  assert.deepEqual(changes.map(c => c.unit), ANSWERING);
  assert.ok(changes.every(c => c.group === 2 && c.member));
  await until(async () => (await page.textContent('#apply-text')) === 'Изменений нет', 'the write to end');
  await page.context().close();
});

test('what nothing read or commanded is drawn as unknown; a group shows what it was commanded', async () => {
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  // The search read each lamp's level: a lamp at 0 is known dark.
  const card = `#unit-cards .card:nth-child(${ANSWERING[0] + 1})`;
  await page.waitForSelector(`${card}:not(.unknown)`);
  assert.equal(await page.textContent(`${card} .busline:not([hidden])`), 'по шине: не горит, 0% (0)');
  // The missing lamp of the baseline: nothing read or commanded.
  await page.uncheck('#units-present');
  const missing = `#unit-cards .card:nth-child(${MISSING + 1})`;
  await page.waitForSelector(`${missing}.unknown`);
  assert.equal(await page.textContent(`${missing} .busline:not([hidden])`), 'состояние не известно — нажмите «Прочитать»');
  assert.equal(await page.$eval(`${missing} .toggle input`, b => b.indeterminate), true);
  assert.equal(await page.textContent(`${missing} .lvl`), '?');
  await page.check('#units-present');

  // Switched on and off again, then read: off at 0%, and no warning of a level commanded.
  await page.click(`${card} .toggle`);
  await until(async () => (await sys.control('state')).units[ANSWERING[0]].on, 'the lamp on at the simulator');
  await page.waitForSelector(`${card}:not(.unknown)`);
  await page.click(`${card} .toggle`);
  await until(async () => !(await sys.control('state')).units[ANSWERING[0]].on, 'the lamp off at the simulator');
  assert.equal((await sys.post(`/api/unit/${ANSWERING[0]}/read`)).status, 200);
  await until(async () => (await sys.state()).units[ANSWERING[0]].real_known, 'the read-back');
  await until(async () => (await page.textContent(`${card} .busline:not([hidden])`)) === 'по шине: не горит, 0% (0)', 'the read-back on the card');
  assert.equal(await page.textContent(`${card} .lvl`), '0%');

  // Group 3 holds the lamps the column tap put there: switched on, it shows on at their level.
  await page.click('nav.tabs >> text=Группы');
  const group = '#group-cards .card:nth-child(3)';
  await page.click(`${group} .toggle`);
  await until(async () => (await sys.control('state')).groups[2].on, 'group 3 on at the simulator');
  await page.waitForSelector(`${group}.lit`);
  assert.equal(await page.isChecked(`${group} .toggle input`), true);
  assert.notEqual(await page.textContent(`${group} .lvl`), '0%');
  await page.context().close();
});

test('a switch offers the bus lamps as its targets, and all 16 groups', async () => {
  const page = await openPage(browser, sys.url + '/#switches');
  await page.waitForSelector('#dot.on');
  const targets = () => page.$$eval('#sw-rows tr:first-child td:nth-child(5) option', o => o.map(x => Number(x.value)));
  await until(async () => (await targets()).length === ANSWERING.length + 1, 'the lamp list of the bus');
  assert.deepEqual(await targets(), [...ANSWERING, MISSING].sort((a, b) => a - b));
  await page.selectOption('#sw-rows tr:first-child td:nth-child(4) select', '3');
  assert.equal((await targets()).length, 16);
  await page.context().close();
});

const pdfPages = file => Number(execFileSync('pdfinfo', [file], { encoding: 'utf8' }).match(/Pages:\s+(\d+)/)[1]);

test('the report lists the ten lamps of the bus on one A4 page', async () => {
  // Lamp 5 at half: the background verification reads it back after the controller's event.
  await sys.controlLines(['unit 4 127 1', 'event 0x76 4 127']);
  await until(async () => (await sys.state()).units[4].real_level === 127, 'the read-back of lamp 5');
  const page = await openPage(browser, sys.url + '/report.html');
  await page.waitForSelector('body[data-ready="yes"]');
  const file = path.join(tmp, 'report.pdf');
  await page.pdf({ path: file, format: 'A4', printBackground: true });
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  assert.equal(pdfPages(file), 1, text);
  assert.match(text, /Сдал \(подпись, дата\)/);
  const rows = await page.$$eval('table.matrix tbody tr td:first-child', c => c.map(x => Number(x.textContent) - 1));
  assert.deepEqual(rows, [...ANSWERING, MISSING].sort((a, b) => a - b));
  assert.match(text, /Не отвечают: 1 — № 21 «Коридор»/);
  assert.match(text, /\n\s*5 .*горит, 50%\n/, 'levels in % as on the page');
  await page.context().close();
});

test('the object, the customer and the installer are typed once and kept for the controller', async () => {
  const page = await openPage(browser, sys.url + '/report.html');
  await page.waitForSelector('body[data-ready="yes"]');
  const typed = { object: 'ЖК «Северный», корпус 2', customer: 'ООО «Заказчик»', installer: 'Иванов И. И.' };
  for (const [key, value] of Object.entries(typed)) {
    await page.fill('#handover-' + key, value);
    await page.press('#handover-' + key, 'Tab');
  }
  await until(async () => {
    const kept = await (await fetch(sys.url + '/api/report/handover')).json();
    return kept.installer === typed.installer && kept;
  }, 'the names kept by the service');
  // A new visit shows them, also in the PDF.
  await page.reload();
  await page.waitForSelector('body[data-ready="yes"]');
  for (const [key, value] of Object.entries(typed)) assert.equal(await page.inputValue('#handover-' + key), value);
  const file = path.join(tmp, 'named.pdf');
  await page.pdf({ path: file, format: 'A4', printBackground: true });
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  assert.match(text, /Объект ЖК «Северный», корпус 2/);
  assert.match(text, /Монтажник Иванов И\. И\./);
  await page.context().close();
});

// Last: it points the link away and restarts the controller.
test('the address fields follow the link; a count says it runs and its badge goes with the bus', async () => {
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  const port = sys.simAddr.split(':')[1];
  assert.equal(await page.inputValue('#port'), port);
  // Another page, or a script, points the link at another port of this machine: the fields follow.
  assert.equal((await sys.post('/api/connect', { host: '127.0.0.1', port: 1, save: false })).status, 200);
  await until(async () => (await page.inputValue('#port')) === '1', 'the port field following the link');
  assert.equal((await sys.post('/api/connect', { host: '127.0.0.1', port: Number(port), save: true })).status, 200);
  await until(async () => (await page.inputValue('#port')) === port, 'the port field back');
  await page.waitForSelector('#dot.on');

  const badges = () => page.$$eval('#bus .badge', b => b.map(x => x.textContent));
  assert.equal((await sys.post('/api/bus/probe')).status, 200);
  await until(async () => (await badges()).some(t => /^идёт опрос шины: \d+:\d\d$/.test(t)), 'the running count with its time');
  await until(async () => (await badges()).includes('на шине 9 светильников'), 'the count');
  // The controller restarts: its bus comes back down, and the count goes with it.
  await sys.control('fault restart 100');
  await until(async () => (await badges()).includes('вход 16 не в режиме DALI'), 'the bus down after the restart', 20000);
  assert.ok(!(await badges()).some(t => t.startsWith('на шине')), (await badges()).join(' | '));
  await page.context().close();
});

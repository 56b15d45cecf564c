// Commissioning to a plan on a phone: a sheet saved by a spreadsheet in
// CP1251 imported on the plan tab (the preview says what it refused, nothing
// is kept until "Сохранить план"), each blinking lamp of the naming walk
// placed with one tap on a planned lamp, the plan applied, and the header's
// counts and the simulator show the bus as planned.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'], settings: storedLamps(5) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

// The text as CP1251 bytes: Cyrillic, Ё/ё and the em dash; ASCII as it is.
function cp1251(text) {
  const special = { 'Ё': 0xA8, 'ё': 0xB8, '—': 0x97, '«': 0xAB, '»': 0xBB };
  return Buffer.from([...text].map(ch => {
    const c = ch.codePointAt(0);
    if (c < 0x80) return c;
    if (c >= 0x410 && c <= 0x44F) return 0xC0 + c - 0x410;
    if (special[ch] !== undefined) return special[ch];
    throw new Error('no CP1251 byte for ' + ch);
  }));
}

const SHEET = [
  'Помещение;Светильник;Группы;Примечание',
  'Кабинет 3;Кабинет 3 — 1;1, 3;А1',
  'Кабинет 3;Кабинет 3 — 2;1, 3;А2',
  'Коридор;Коридор — 1;2;«у лестницы»',
  'Коридор;Коридор — 2;2;',
  'Коридор;Коридор — 3;2, 17;',
  'Склад;Склад — 1;4;',
  '',
  'Вход;Выключатель;Цель',
  '1;У двери;группа 1',
  '2;Ёлка;Склад — 1',
].join('\r\n') + '\r\n';

test('a CP1251 sheet imported, placed in the walk with one tap per lamp and applied', async () => {
  const page = await openPage(browser, sys.url, PHONE);
  await page.waitForSelector('#dot.on');
  await page.tap('nav.tabs button[data-tab=plan]');
  await page.setInputFiles('#plan-file', { name: 'план.csv', mimeType: 'text/csv', buffer: cp1251(SHEET) });
  await page.waitForSelector('#plan-preview:not([hidden])');
  const lines = await page.$$eval('#plan-preview-lines li', items => items.map(li => [li.className, li.textContent]));
  assert.deepEqual(lines.find(([cls]) => cls === 'bad'), ['bad', 'строка 6: группа 17 вне 1…16']);
  assert.equal(lines.filter(([cls]) => cls === 'ok').length, 7);
  assert.equal((await sys.state()).plan, undefined, 'a preview keeps nothing');
  await page.click('#btn-plan-keep');
  await until(async () => (await sys.state()).plan?.lamps.length === 5, 'the plan to be kept');
  await page.waitForSelector('#plan-rooms li.plan-lamp');
  assert.equal(await page.textContent('#plan-counts'), 'по плану: размещено 0 из 5, группы верны 0, выключатели проверены 0 из 2');

  // Every planned lamp is a target a finger can hit.
  const small = () => page.$$eval('#tab-plan button, #tab-plan input', bs => bs
    .filter(b => !b.closest('[hidden]') && b.type !== 'file')
    .map(b => [b.id || b.className || b.ariaLabel || b.textContent, b.getBoundingClientRect().height])
    .filter(([, h]) => h < 44));
  try {
    await until(async () => (await small()).length === 0, 'every control of the plan tab to be 44 px high');
  } catch (e) {
    e.message += ': ' + JSON.stringify(await small());
    throw e;
  }

  const shots = process.env.RUX_SCREENSHOTS;
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, 'phone-plan.png') });
  }

  await page.tap('nav.tabs button[data-tab=units]');
  await page.click('#btn-walk');
  await page.click('#btn-walk-start');
  const placedOn = [];
  for (let unit = 0; unit < 5; unit++) {
    await until(async () => (await page.textContent('#walk-now')) === `Светильник ${unit + 1} мигает` &&
      !(await page.isDisabled('#walk-plan .plan-pick')), 'unit ' + (unit + 1) + ' to blink');
    assert.equal(await page.isVisible('#walk-name'), false, 'no typing while the plan offers lamps');
    if (shots && unit === 1) await page.screenshot({ path: path.join(shots, 'phone-walk-plan.png') });
    const first = await page.$('#walk-plan .plan-pick');
    placedOn.push(await first.getAttribute('data-lamp'));
    await first.click();
  }
  await page.waitForSelector('#walk-end:not([hidden])');
  await page.click('#btn-walk-done');
  // The room of the lamp placed last comes first: the rooms are walked in order.
  assert.deepEqual(placedOn, ['l1', 'l2', 'l3', 'l4', 'l5']);
  const names = (await sys.state()).units.slice(0, 5).map(u => u.name);
  assert.deepEqual(names, ['Кабинет 3 — 1', 'Кабинет 3 — 2', 'Коридор — 1', 'Коридор — 2', 'Склад — 1']);

  await page.tap('nav.tabs button[data-tab=plan]');
  await page.click('#btn-plan-apply');
  await page.waitForSelector('#plan-apply-end:not([hidden])', { timeout: 60000 });
  await until(async () => (await page.textContent('#plan-counts')) ===
    'по плану: размещено 5 из 5, группы верны 5, выключатели проверены 0 из 2', 'the counts after the apply');
  const bus = await sys.control('state');
  assert.deepEqual(bus.units.slice(0, 5).map(u => u.groups), [0b101, 0b101, 0b10, 0b10, 0b1000]);
  assert.deepEqual([bus.ports[0].object, bus.ports[0].channel], [3, 0]);
  assert.deepEqual([bus.ports[1].object, bus.ports[1].channel], [2, 4]);
  assert.equal(await page.isVisible('#btn-plan-check'), true, 'the checklist is offered');
  if (shots) await page.screenshot({ path: path.join(shots, 'phone-plan-applied.png') });
  assert.deepEqual(page.errors, []);

  // The handover report puts what differs from the plan first: the switches not yet checked.
  const report = await page.context().newPage();
  await report.goto(sys.url + '/report.html');
  await report.waitForSelector('body[data-ready=yes]');
  assert.deepEqual(await report.$$eval('#report-plan-deviations li', items => items.map(li => li.textContent)), [
    'Выключатель входа 1 "У двери": группа 1, не проверен',
    'Выключатель входа 2 "Ёлка": светильник "Склад — 1", не проверен',
  ]);
  assert.equal(await report.textContent('h2'), 'Сверка с планом');
  assert.equal(await report.textContent('table.plan-rooms tbody tr:first-child'), 'Кабинет 3Кабинет 3 — 111, 3адрес 1, группы как по плану');
  if (shots) await report.screenshot({ path: path.join(shots, 'phone-report-plan.png') });
  await page.context().close();
});

test('a plan made on the page: a room with its lamps in one step, then a switch', async () => {
  await sys.post('/api/plan', {});
  const page = await openPage(browser, sys.url + '/#plan', PHONE);
  await page.waitForSelector('#dot.on');
  await page.waitForSelector('#plan-empty:not([hidden])');
  await page.fill('#plan-room-name', 'Кабинет 7');
  await page.fill('#plan-room-count', '3');
  await page.fill('#plan-room-groups', '2, 5');
  await page.tap('#btn-plan-room-add');
  await until(async () => (await sys.state()).plan?.lamps.length === 3, 'the room to be kept');
  const plan = (await sys.state()).plan;
  assert.deepEqual(plan.lamps.map(l => [l.name, l.groups]),
    [['Кабинет 7 — 1', [1, 4]], ['Кабинет 7 — 2', [1, 4]], ['Кабинет 7 — 3', [1, 4]]]);
  await page.waitForSelector('#plan-rooms li.plan-lamp');
  await page.fill('#plan-rooms input[data-lamp=l2]', '3');
  await page.press('#plan-rooms input[data-lamp=l2]', 'Enter');
  await until(async () => (await sys.state()).plan.lamps[1].groups[0] === 2, 'the typed groups to be kept');
  await page.fill('#plan-sw-input', '4');
  await page.fill('#plan-sw-name', 'Вход в кабинет');
  await page.selectOption('#plan-sw-target', 'g1');
  await page.tap('#btn-plan-sw-add');
  await until(async () => (await sys.state()).plan.switches.length === 1, 'the switch to be kept');
  assert.deepEqual((await sys.state()).plan.switches, [{ input: 3, name: 'Вход в кабинет', group: 1 }]);
  await page.waitForSelector('#plan-switch-rows li[data-input="3"]');
  assert.equal(await page.isHidden('#plan-empty'), true);

  // The sheet and the project file as the buttons save them; the project file reads back as the same plan.
  const saved = async button => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.tap(button)]);
    return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
  };
  const csv = await saved('#btn-plan-export-csv');
  assert.equal(csv.name, 'plan.csv');
  assert.ok(csv.bytes.toString('utf8').startsWith('\ufeffПомещение;Светильник;Группы;Примечание\r\nКабинет 7;Кабинет 7 — 1;2, 5;\r\n'));
  const json = await saved('#btn-plan-export-json');
  assert.equal(json.name, 'plan.json');
  await page.setInputFiles('#plan-file', { name: 'проект.json', mimeType: 'application/json', buffer: json.bytes });
  await page.waitForSelector('#plan-preview:not([hidden])');
  assert.deepEqual(await page.$$eval('#plan-preview-lines li', items => items.map(li => [li.className, li.textContent])),
    [['ok', 'помещений 1, светильников 3, групп 0, выключателей 1']]);
  await page.tap('#btn-plan-drop');
  assert.equal(await page.isHidden('#plan-preview'), true);

  // A lamp card offers the plan's unplaced lamps: the name chosen there places the lamp.
  await page.tap('nav.tabs button[data-tab=units]');
  const card = '#unit-cards .card:nth-child(2) input.name';
  assert.deepEqual(await page.$$eval('#plan-names option', o => o.map(x => x.value)), ['Кабинет 7 — 1', 'Кабинет 7 — 2', 'Кабинет 7 — 3']);
  await page.fill(card, 'Кабинет 7 — 3');
  await page.press(card, 'Enter');
  await until(async () => (await sys.state()).plan.placements?.l3?.unit === 1, 'the card to place the lamp');
  await until(async () => (await page.$$eval('#plan-names option', o => o.length)) === 2, 'the placed lamp to leave the offer');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

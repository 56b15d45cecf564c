// What a person does on the units, groups and switches tabs and in the
// header, checked at the simulator: connecting, switching and dimming a unit,
// binding and releasing a wall switch, and a job from start to close.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, until } from './harness.mjs';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'], connect: false });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

// The tests after the first one work on a connected controller, whichever of them runs.
async function connected() {
  if ((await sys.state()).status.connected) return;
  const [host, port] = sys.simAddr.split(':');
  await fetch(sys.url + '/api/connect', { method: 'POST', body: JSON.stringify({ host, port: Number(port), save: false }) });
  await until(async () => (await sys.state()).bus.ready_known, 'the link to connect and probe');
}

const simUnit = async u => (await sys.control('state')).units[u];

test('connecting and disconnecting from the header', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#bus .badge.bad >> text=нет подключения');
  assert.equal(await page.isDisabled('#btn-disconnect'), true);
  await page.fill('#host', '127.0.0.1');
  await page.fill('#port', sys.simAddr.split(':')[1]);
  await page.press('#host', 'Enter');
  await page.waitForSelector('#dot.on');
  await page.waitForSelector('#bus .badge.ok >> text=шина отвечает');
  assert.equal(await page.isEnabled('#btn-disconnect'), true);
  await page.click('#btn-disconnect');
  await page.waitForSelector('#dot.off');
  assert.equal(await page.getAttribute('#dot', 'title'), 'нет подключения');
  assert.equal(await page.isDisabled('#btn-disconnect'), true);
  assert.equal(await page.$$eval('#bus > *', e => e.length), 1);
  await page.context().close();
});

test('switching a unit and dragging its slider sends one level request with the final value', async () => {
  await connected();
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#dot.on');
  const card = '#unit-cards .card:nth-child(3)';
  await page.click(`${card} .toggle`);
  await until(async () => (await simUnit(2)).on, 'unit 3 on at the simulator');
  await page.waitForSelector(`${card}.lit`);

  await sys.control('clear-received');
  // When the machine stalls the drag longer than the slider's 220 ms, the value
  // it had then goes out as well: count those pauses between movements.
  await page.$eval(`${card} input[type=range]`, input => {
    window.moves = [];
    input.addEventListener('input', () => window.moves.push(performance.now()));
  });
  const slider = await page.locator(`${card} input[type=range]`).boundingBox();
  const y = slider.y + slider.height / 2;
  await page.mouse.move(slider.x + 2, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(slider.x + slider.width * i / 10, y);
  await page.mouse.move(slider.x + slider.width + 20, y);
  assert.equal(await page.textContent(`${card} .lvl`), '100%');
  await page.mouse.up();
  // The unit is at 254 since it was switched on: wait for the drag's own request.
  const levelRequests = async () => (await sys.control('received')).filter(f => f.cmd === 0x76 && f.flag === 1)
    .map(f => f.payload);
  await until(async () => (await levelRequests()).includes('02 FE'), 'the drag\'s level request');
  assert.equal(await page.getAttribute(`${card} .lvl`, 'title'), 'уровень DALI 254 из 254');
  // One step down from the keyboard: its request comes after any late one of the drag.
  await page.focus(`${card} input[type=range]`);
  await page.keyboard.press('ArrowLeft');
  await until(async () => (await simUnit(2)).level === 253, 'level 253 at the simulator');
  const moves = await page.evaluate(() => window.moves);
  const stalls = moves.slice(1, -1).filter((t, i) => t - moves[i] >= 220).length;
  const levels = await levelRequests();
  assert.deepEqual(levels.slice(-2), ['02 FE', '02 FD']);
  assert.ok(levels.length <= 2 + stalls, `${levels.length} level requests for a drag with ${stalls} stalls: ${levels}`);
  await page.context().close();
});

test('naming a unit and a group from their cards; switching the group', async () => {
  await connected();
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#unit-cards .card');
  await page.fill('#unit-cards .card:nth-child(5) input.name', '  Прихожая ');
  await page.press('#unit-cards .card:nth-child(5) input.name', 'Enter');
  await until(async () => (await sys.state()).units[4].name === 'Прихожая', 'the unit name stored');
  await page.click('nav.tabs >> text=Группы');
  await page.fill('#group-cards .card:nth-child(2) input.name', 'Холл');
  await page.press('#group-cards .card:nth-child(2) input.name', 'Tab');
  await until(async () => (await sys.state()).groups[1].name === 'Холл', 'the group name stored');
  await page.click('#group-cards .card:nth-child(2) .toggle');
  await until(async () => (await sys.control('state')).groups[1].on, 'group 2 on at the simulator');
  await until(() => page.isChecked('#group-cards .card:nth-child(2) .toggle input'), 'the switch stays on');
  await page.click('nav.tabs >> text=Светильники');
  await page.fill('#units-search', 'прих');
  // The lamps are found anew after each connect: the filter shows unit 5 once it has answered.
  await until(async () => (await page.$$eval('#unit-cards .card:not([hidden]) .plate', p => p.map(x => x.textContent))).join() === '5',
    'the one card found');
  assert.equal(await page.textContent('#units-count'), 'показано 1 из 64 адресов · на шине 8 светильников');
  await page.context().close();
});

test('binding a wall switch to a group and releasing it', async () => {
  await connected();
  const page = await openPage(browser, sys.url + '/#switches');
  await page.waitForSelector('#dot.on');
  const row = '#sw-rows tr:nth-child(4)';
  await page.selectOption(`${row} td:nth-child(4) select`, '3');
  assert.equal(await page.$$eval(`${row} td:nth-child(5) option`, o => o.length), 16);
  await page.selectOption(`${row} td:nth-child(5) select`, { value: '2' });
  await page.click(`${row} >> text=Привязать`);
  await page.waitForSelector(`${row} .cur.ok >> text=группа DALI № 3`);
  assert.equal(await page.textContent(`${row} .tag`), 'выключатель');
  const port = (await sys.control('state')).ports[3];
  assert.deepEqual([port.mode, port.object, port.channel], [9, 3, 2]);

  await page.click(`${row} >> text=Снять`);
  await page.waitForSelector(`${row} .cur >> text=не привязан`);
  assert.equal((await sys.control('state')).ports[3].mode, 0);
  assert.equal(await page.isDisabled(`${row} >> text=Снять`), true);

  const reserved = '#sw-rows tr:nth-child(16)';
  assert.equal(await page.textContent(`${reserved} .cur`), 'линия RX шины DALI — вход занят');
  assert.equal(await page.$$eval(`${reserved} select, ${reserved} button`, e => e.every(x => x.disabled)), true);
  await page.selectOption('#sw-rows tr:nth-child(2) td:nth-child(4) select', '1');
  assert.equal(await page.textContent('#sw-rows tr:nth-child(2) td:nth-child(5) option'), 'канал 1 (занят линией TX DALI)');
  await page.context().close();
});

test('a job shows its progress and result, and a closed result stays closed', async () => {
  await connected();
  const page = await openPage(browser, sys.url + '/#matrix');
  await page.waitForSelector('#dot.on');
  await page.fill('#scan-to', '12');
  await page.click('#btn-scan');
  await page.waitForSelector('#job-dlg:not([hidden]) #job-title >> text=Чтение групп: светильники 1…12');
  await page.waitForSelector('#job-count >> text=Готово', { timeout: 20000 });
  await until(() => page.evaluate(() => {
    const bar = document.getElementById('job-bar');
    return Math.abs(bar.getBoundingClientRect().width - bar.parentElement.clientWidth) < 1;
  }), 'the bar of the finished job to fill its track');
  assert.equal(await page.textContent('#job-msg'), 'опрошено 12 · ответили 8 · не ответили 4');
  assert.match(await page.textContent('#job-meter'), /^время на шине \d+:\d\d$/);
  assert.equal(await page.getAttribute('#job-dlg .dialog', 'class'), 'dialog job ok');
  assert.equal(await page.isVisible('#btn-job-cancel'), false);
  // The scan's last state may come just after its end, and a hidden tab is drawn only once shown.
  await until(async () => (await page.getAttribute('#mx .rhead:nth-child(10) .dot', 'title')) === 'светильник не ответил',
    'unit 10 marked as silent in the matrix');
  await page.click('#btn-job-close');
  assert.equal(await page.isVisible('#job-dlg'), false);
  // The unit really is at that level, so the read-back after the event keeps the card lit.
  await sys.control('unit 1 10 1');
  await sys.control('event 0x76 1 10');
  await page.click('nav.tabs >> text=Светильники');
  await page.waitForSelector('#unit-cards .card:nth-child(2).lit');
  assert.equal(await page.isVisible('#job-dlg'), false);

  // A page opened after the job ended does not show it.
  const later = await openPage(browser, sys.url);
  await later.waitForSelector('#dot.on');
  assert.equal(await later.isVisible('#job-dlg'), false);
  await later.context().close();
  await page.context().close();
});

test('a job started on another device shows as a strip there, not as a dialog', async () => {
  await connected();
  const here = await openPage(browser, sys.url + '/#units');
  const there = await openPage(browser, sys.url + '/#units');
  await here.waitForSelector('#dot.on');
  await there.waitForSelector('#dot.on');
  // The server is held up, so the job runs long enough to be seen on both.
  await sys.control('fault delay 30');
  try {
    await here.click('#btn-refresh');
    await here.waitForSelector('#job-dlg:not([hidden]) #job-title >> text=Чтение состояния светильников и групп');
    await there.waitForSelector('#job-strip:not([hidden])');
    assert.match(await there.textContent('#job-strip-text'),
      /^Чтение состояния светильников и групп · \d+ из 80 — начато на другом устройстве$/);
    assert.equal(await there.isVisible('#job-dlg'), false);
  } finally {
    await sys.control('fault clear');
  }
  await there.waitForSelector('#job-strip', { state: 'hidden', timeout: 30000 });
  assert.equal(await there.isVisible('#job-dlg'), false, 'nor its end');
  await here.waitForSelector('#job-count >> text=Готово', { timeout: 30000 });
  await here.context().close();
  await there.context().close();
});

test('a server out of reach is told in Russian', async () => {
  await connected();
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  await page.route('**/api/refresh', route => route.abort('connectionrefused'));
  await page.click('#btn-refresh');
  await page.waitForSelector('.toast.error >> text=сеть недоступна: нет связи с сервером RUX DALI');
  await page.context().close();
});

// The remap after a re-addressing on the page: the units tab says a snapshot
// waits; in the dialog each blinking unit gets the old lamp it was picked
// from a list of what is left; the end shows the was/now table, and the
// units carry the old names and groups. The lamp not placed stays in the
// snapshot, and the switch that drove it is flagged on the switches tab.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  // Units 1..3 answer since the re-addressing; before it they were these
  // three, and input 5 drove the lamp at address 3.
  const lamps = storedLamps(3);
  sys = await startSystem({
    simArgs: ['-bus-up', '-units', '3'],
    settings: addr => {
      const settings = lamps(addr);
      settings.devices[addr].switches = { 4: { name: 'У двери', bound_before: 2 } };
      settings.devices[addr].readdress_snapshot = {
        at: '2026-12-01T10:00:00+00:00',
        count: 3,
        lamps: { 0: { name: 'Кухня', groups: 0b1 }, 1: { name: 'Холл', groups: 0b110 }, 2: { name: 'Склад', groups: 0 } },
      };
      return settings;
    },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const simState = async () => (await sys.control('state')).units.slice(0, 3);

async function untilPrompted(page, n) {
  await until(async () => (await page.textContent('#remap-now')) === 'Светильник ' + n + ' мигает — каким он был?' &&
    !(await page.isDisabled('#btn-remap-skip')), 'unit ' + n + ' to blink');
}

test('the remap brings the old names and groups onto the new addresses and ends with a was/now table', async () => {
  const found = (await simState()).map(u => [u.level, u.on]);
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  await until(async () => page.isVisible('#readdress-note'), 'the note about the snapshot');
  assert.match(await page.textContent('#readdress-text'),
    /^Шина переадресована \d\d\.\d\d\.2026 \d\d:\d\d\. В снимке до неё светильников: 3 — /);
  await page.click('#btn-remap');
  await page.click('#btn-remap-start');

  await untilPrompted(page, 1);
  assert.deepEqual(await page.locator('#remap-list button').allTextContents(),
    ['Кухня — был 1, группы 1', 'Холл — был 2, группы 2, 3', 'Склад — был 3, без групп']);
  await page.click('#remap-list button:has-text("Холл")');
  await untilPrompted(page, 2);
  // What was chosen is no longer offered.
  await until(async () => (await page.locator('#remap-list button').count()) === 2, 'the list without Холл');
  await page.click('#remap-list button:has-text("Кухня")');
  await untilPrompted(page, 3);
  await page.click('#btn-remap-skip');

  await page.waitForSelector('#remap-end:not([hidden])');
  assert.equal(await page.textContent('#remap-result'),
    'Сопоставлено светильников: 2 из 3. Не размещены: 1 — они остаются в снимке, сопоставление можно повторить.');
  const rows = await page.locator('#remap-table tr').evaluateAll(trs => trs.map(tr => [...tr.cells].map(c => c.textContent)));
  assert.deepEqual(rows, [
    ['Было', 'Имя', 'Группы', 'Стало', 'Итог'],
    ['1', 'Кухня', '1', '2', 'имя и группы возвращены'],
    ['2', 'Холл', '2, 3', '1', 'имя и группы возвращены'],
    ['3', 'Склад', 'нет', '—', 'не размещён'],
    ['—', '—', '—', '3', 'новый'],
  ]);
  const sim = await simState();
  assert.deepEqual(sim.map(u => u.groups), [0b110, 0b1, 0]);
  assert.deepEqual(sim.map(u => [u.level, u.on]), found);
  const state = await sys.state();
  assert.deepEqual(state.units.slice(0, 2).map(u => u.name), ['Холл', 'Кухня']);
  assert.deepEqual(state.readdress.lamps.map(l => l.placed), [1, 0, undefined]);
  await page.click('#btn-remap-done');
  await until(async () => /размещены: 2, не размещены: «Склад» \(был 3\) — /.test(await page.textContent('#readdress-text')),
    'the note naming the lamp not placed');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the switches tab flags the switch of a lamp not placed and lists the targets by their current names', async () => {
  const page = await openPage(browser, sys.url + '/#switches');
  await page.waitForSelector('#dot.on');
  const row = page.locator('#sw-rows tr').nth(4);
  await until(async () => (await row.locator('.cur').textContent()) ===
    'был на светильнике 3 «Склад» — после переадресации он не размещён: привяжите заново или снимите', 'the flag');
  const targets = () => page.locator('#sw-rows tr').nth(0).locator('td[data-label="Объект"] option').allTextContents();
  await until(async () => (await targets()).slice(0, 3).join('|') === '1 — Холл|2 — Кухня|3', 'the names in the list');
  await fetch(sys.url + '/api/unit/0/name', { method: 'POST', body: JSON.stringify({ name: 'Холл большой' }) });
  await until(async () => (await targets())[0] === '1 — Холл большой', 'the list relabelled');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the naming walk places the lamp the remap left, with its switch', async () => {
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  await page.click('#btn-walk');
  await page.click('#btn-walk-start');
  const untilWalked = n => until(async () => (await page.textContent('#walk-now')) === 'Светильник ' + n + ' мигает' &&
    !(await page.isDisabled('#btn-walk-skip')), 'unit ' + n + ' to blink in the walk');
  await untilWalked(1);
  assert.deepEqual(await page.locator('#walk-picks button').allTextContents(), ['Склад — был 3']);
  await page.click('#btn-walk-skip');
  await untilWalked(2);
  await page.click('#btn-walk-skip');
  await untilWalked(3);
  await page.click('#walk-picks button:has-text("Склад")');
  await page.waitForSelector('#walk-end:not([hidden])');
  assert.equal(await page.textContent('#walk-result'), 'Названо: 0, пропущено: 2, из снимка до переадресации: 1');
  const state = await sys.state();
  assert.equal(state.units[2].name, 'Склад');
  assert.equal(state.readdress, undefined);
  assert.equal(state.switches[4].bound_before, undefined);
  assert.equal(state.switches[4].target, 'светильник DALI № 3');
  await page.click('#btn-walk-done');
  await until(async () => page.isHidden('#readdress-note'), 'the note gone once every lamp is placed');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The as-built baseline on the page: a unit whose groups differ from it is
// flagged on its card and written back with one button; exporting the
// matrix takes the bus as built; the handover report says both.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  // Lamp 2 was in group 2 when the bus was handed over; it now reads in none
  // (a replaced driver, as the last scan stored it).
  const lamps = storedLamps(3, { 0: { baseline_groups: 0 }, 1: { baseline_groups: 2 }, 2: { baseline_groups: 0 } });
  sys = await startSystem({
    simArgs: ['-bus-up'],
    settings: addr => {
      const settings = lamps(addr);
      settings.devices[addr].baseline_at = '2026-12-01T10:00:00+00:00';
      return settings;
    },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const simGroups = async unit => (await sys.control('state')).units[unit].groups;
const cardOf = (page, n) => page.locator('#unit-cards .card').nth(n - 1);

test('a unit that drifted from the baseline is flagged and its groups are written back', async () => {
  const page = await openPage(browser, sys.url + '/#units');
  await page.waitForSelector('#dot.on');
  const card = cardOf(page, 2);
  const drift = card.getByText(/не как при сдаче/);
  await until(async () => (await drift.isVisible()) && (await drift.textContent()) === 'группы не как при сдаче: были 2',
    'the drift on the card');
  assert.equal(await cardOf(page, 1).locator('button:has-text("Вернуть группы")').isHidden(), true);
  await card.locator('button:has-text("Вернуть группы")').click();

  await until(async () => (await simGroups(1)) === 0b10, 'group 2 written to the unit');
  await until(async () => drift.isHidden(), 'the drift gone from the card');
  assert.equal(await card.locator('button:has-text("Вернуть группы")').isHidden(), true);
  // The job reads the unit's other groups after the write; a page opened while it
  // still runs would rightly show its result, so the next test waits for its end.
  await page.waitForSelector('#job-dlg:not([hidden]) #job-count >> text=Готово');
  const state = await sys.state();
  assert.equal(state.units[1].groups, 0b10);
  assert.equal(state.units[1].drift, undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('exporting the matrix takes the bus as built, and the report says so', async () => {
  const page = await openPage(browser, sys.url + '/#matrix');
  await page.waitForSelector('#dot.on');
  const before = (await sys.state()).baseline_at;
  await Promise.all([page.waitForEvent('download'), page.click('#btn-export')]);
  await page.waitForSelector('.toast.ok >> text=схема сдачи запомнена');
  const state = await sys.state();
  assert.notEqual(state.baseline_at, before);
  assert.deepEqual(state.units.slice(0, 3).map(u => u.baseline_groups), [0, 0b10, 0]);

  const report = await page.context().newPage();
  await report.goto(sys.url + '/report.html');
  await report.waitForSelector('body[data-ready="yes"]');
  assert.match(await report.textContent('#report'),
    /Сверка со схемой сдачиСхема сдачи от \d\d\.\d\d\.\d{4} \d\d:\d\d, в ней 3 светильника\. Сверок с шиной ещё не было\./);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The switch checklist on a phone: the dialog asks for one switch after
// another, a press ticks its row, a skipped switch stays to be pressed, and
// the switches tab and the dialog's list say what was found.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, until } from './harness.mjs';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

// Waits until the dialog asks for switch n and its skip button takes a tap.
async function untilAsked(page, text) {
  await until(async () => (await page.textContent('#check-now')) === text && !(await page.isDisabled('#btn-check-skip')),
    `"${text}" in the dialog`);
}

test('on a phone the checklist asks for each switch, ticks a press and leaves a skip to press', async () => {
  for (const [input, unit] of [[0, 0], [1, 1]]) {
    assert.equal((await sys.post(`/api/switch/${input}/bind`, { ctrl_obj: 2, ctrl_ch: unit })).status, 200);
  }
  assert.equal((await sys.post('/api/switch/0/name', { name: 'Коридор' })).status, 200);
  const page = await openPage(browser, sys.url + '/#switches', PHONE);
  await page.waitForSelector('#dot.on');
  await page.tap('#btn-sw-check');

  await untilAsked(page, 'Нажмите выключатель 1 «Коридор»');
  assert.equal(await page.isHidden('#job-dlg'), true, 'the checklist has no second dialog');
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide`);
  await sys.control('press 0');
  await untilAsked(page, 'Нажмите выключатель 2');
  const ticked = [
    'выключатель 1 «Коридор» → светильник DALI № 1: работает: светильник включился',
    'выключатель 2 → светильник DALI № 2: ещё не проверен',
  ];
  // The tick comes with the next state message, a moment after the next prompt.
  await until(async () => JSON.stringify(await page.locator('#check-list li').allTextContents()) === JSON.stringify(ticked),
    'the first switch ticked in the list');
  assert.equal(await page.locator('#check-list li.now').textContent(), ticked[1]);
  await page.tap('#btn-check-skip');

  await page.waitForSelector('#check-end:not([hidden])');
  assert.equal(await page.textContent('#check-result'), 'Работают: 1, не отреагировали: 0, не нажаты или пропущены: 1');
  await page.tap('#btn-check-done');
  assert.equal(await page.isHidden('#check-dlg'), true);
  await until(async () => (await page.locator('#sw-rows tr:nth-child(1) .check').textContent()) === 'работает: светильник включился',
    'the first row ticked');
  assert.equal(await page.locator('#sw-rows tr:nth-child(2) .check').textContent(), 'ещё не проверен');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

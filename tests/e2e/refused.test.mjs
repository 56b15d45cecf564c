// A change the server refuses leaves the page showing the server's record at
// once, not what was typed: a rename too long for the settings on a unit's
// card, in the matrix row and on a group's card, and a level the controller
// refuses.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'], settings: storedLamps(4, { 2: { name: 'Кухня' } }) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const tooLong = 'Щ'.repeat(201);
const refusedToast = '.toast >> text=поле name длиннее 200 символов';

test('a refused rename puts the stored name back on the card and in the matrix row', async () => {
  const page = await openPage(browser, sys.url);
  const field = '#unit-cards .card:nth-child(3) input.name';
  await until(async () => (await page.inputValue(field)) === 'Кухня', 'the stored name on the card');
  await page.fill(field, tooLong);
  await page.press(field, 'Enter');
  await page.waitForSelector(refusedToast);
  // Still in the field, with the focus: the stored name is back all the same.
  await until(async () => (await page.inputValue(field)) === 'Кухня', 'the stored name back on the card');
  assert.equal((await sys.state()).units[2].name, 'Кухня');

  await page.click('nav.tabs >> text=Матрица групп');
  const row = '#mx .rhead:nth-child(3) .name';
  await page.waitForSelector('#mx:not([hidden])');
  await page.click(row);
  await page.fill('#mx input.name', tooLong);
  await page.press('#mx input.name', 'Enter');
  await until(async () => (await page.textContent(row)) === 'Кухня', 'the stored name back in the row');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a refused group rename and a refused level show the server record again', async () => {
  const page = await openPage(browser, sys.url + '/#groups');
  const field = '#group-cards .card:nth-child(2) input.name';
  await page.waitForSelector(field);
  await page.fill(field, tooLong);
  await page.press(field, 'Tab');
  await page.waitForSelector(refusedToast);
  await until(async () => (await page.inputValue(field)) === '', 'the group keeps no name');

  await page.click('nav.tabs >> text=Светильники');
  await sys.control('fault refuse 0x76 0xF1');
  const slider = '#unit-cards .card:nth-child(2) input[type=range]';
  await page.$eval(slider, input => {
    input.value = '200';
    input.dispatchEvent(new Event('input'));
  });
  await page.waitForSelector('.toast.error');
  await until(async () => (await page.inputValue(slider)) === String((await sys.state()).units[1].level),
    'the slider back at the level on record');
  await sys.control('fault clear');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The page on a phone (390×844, touch): nothing but the matrix scrolls
// sideways, the matrix keeps its header row and unit column in view, and every
// matrix action works by touch.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, storedLamps } from './harness.mjs';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'], settings: storedLamps(2) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

async function phonePage(tab) {
  const page = await openPage(browser, sys.url + '/#' + tab, PHONE);
  await page.waitForSelector('#dot.on');
  return page;
}

test('no tab needs sideways page scrolling', async () => {
  const page = await phonePage('units');
  for (const tab of ['units', 'groups', 'matrix', 'switches', 'log']) {
    await page.tap(`nav.tabs button[data-tab=${tab}]`);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `${tab}: page is ${width} px wide`);
  }
  await page.context().close();
});

test('the matrix scrolls inside its frame with the header row and unit column in view', async () => {
  const page = await phonePage('matrix');
  // All 64 addresses: the filter starts ticked once lamps have answered.
  await page.uncheck('#mx-present');
  const frame = await page.$('#mx-frame');
  assert.ok(await frame.evaluate(f => f.scrollWidth > f.clientWidth), 'the matrix is wider than its frame');
  await frame.evaluate(f => f.scrollTo(300, 400));
  const box = await frame.boundingBox();
  const head = await page.locator('#mx .ghead:nth-child(9)').boundingBox();
  const unit = await page.locator('#mx .rhead:nth-child(20)').boundingBox();
  assert.ok(Math.abs(head.y - box.y) <= 2, `header row at ${head.y}, frame at ${box.y}`);
  assert.ok(Math.abs(unit.x - box.x) <= 2, `unit column at ${unit.x}, frame at ${box.x}`);
  await page.context().close();
});

test('a tap marks a cell and a long press opens its menu', async () => {
  const page = await phonePage('matrix');
  const target = '#mx .mx-row:nth-child(2) .cell:nth-child(2)';
  // Rows are finger-high: under the phone's header the first ones start low, so the frame goes to the top.
  await page.locator('#mx-frame').evaluate(f => f.scrollIntoView());
  await page.tap(target);
  assert.equal(await page.textContent(target), '+');
  assert.match(await page.textContent('#apply-text'), /^Не записано изменений: 1\./);

  const b = await page.locator(target).boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const point = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  await page.waitForSelector('#cell-menu:not([hidden])');
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  assert.equal(await page.textContent('#menu-head'), '№2 светильник 2 · группа 2 → входит');
  const menu = await page.locator('#cell-menu').boundingBox();
  assert.ok(menu.x >= 8 && menu.x + menu.width <= 390 - 8, 'the menu stays inside the window: ' + JSON.stringify(menu));
  assert.equal(await page.textContent(target), '+', 'a long press does not toggle');

  await page.tap('#cell-menu >> text=Отменить правку в клетке');
  assert.equal(await page.textContent(target), '');
  assert.equal(await page.textContent('#apply-text'), 'Изменений нет');

  // The column of the bus's lamps only: the two that answered.
  await page.tap('#mx .ghead:nth-child(4)');
  assert.equal(await page.$$eval('#mx .cell:nth-child(4)', c => c.filter(x => x.textContent === '+').length), 2);
  await page.context().close();
});

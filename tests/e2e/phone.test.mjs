// The page on a phone (390×844, touch, coarse pointer): nothing but the
// matrix scrolls sideways, the matrix keeps its header row and unit column in
// view, every matrix action works by touch, every control a person taps is
// 44×44 CSS px at least, notices leave the write button free and go at a
// tap, and unwritten matrix edits survive a reload and are asked about before they go.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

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
  for (const tab of ['units', 'groups', 'matrix', 'switches', 'plan', 'log']) {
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

// The matrix's first rows sit low under the tall phone header: the frame goes to the top first.
async function tapCell(page, cell) {
  await page.locator('#mx-frame').evaluate(f => f.scrollIntoView());
  await page.tap(cell);
}

// Every visible control of the page with the box a finger hits: a box in a
// label is hit through its label, as is the switch of a card.
const tapTargets = page => page.evaluate(() => {
  const out = [];
  const seen = new Set();
  const controls = document.querySelectorAll('button, select, input, [tabindex="0"], .mx .ghead, .mx .cell, label.check, label.toggle');
  for (const c of controls) {
    const target = c.closest('label') || c;
    if (seen.has(target)) continue;
    seen.add(target);
    const r = target.getBoundingClientRect();
    const style = getComputedStyle(target);
    if (r.width === 0 || r.height === 0 || style.visibility === 'hidden' || target.closest('[hidden]')) continue;
    if (c.type === 'file') continue;
    const name = (target.id ? '#' + target.id : target.tagName.toLowerCase() + '.' + target.className) +
      ' «' + (target.textContent || c.value || c.placeholder || '').trim().slice(0, 30) + '»';
    out.push({ name, width: Math.round(r.width * 10) / 10, height: Math.round(r.height * 10) / 10 });
  }
  return out;
});

test('with a coarse pointer every visible control is at least 44×44 on every tab', async () => {
  const page = await phonePage('units');
  assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true, 'the phone has a coarse pointer');
  const small = [];
  for (const tab of ['units', 'groups', 'matrix', 'switches', 'plan', 'log']) {
    await page.tap(`nav.tabs button[data-tab=${tab}]`);
    for (const t of await tapTargets(page)) {
      if (t.width < 44 || t.height < 44) small.push(`${tab}: ${t.name} ${t.width}×${t.height}`);
    }
  }
  assert.deepEqual(small, []);
  await page.context().close();
});

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('a notice leaves the write button free and goes at a tap', async () => {
  const page = await phonePage('matrix');
  await tapCell(page, '#mx .mx-row:nth-child(1) .cell:nth-child(1)');
  await page.fill('#host', '');
  await page.tap('#btn-connect');
  const notice = page.locator('.toast', { hasText: 'укажите адрес контроллера' });
  await notice.waitFor();
  await until(async () => !overlap(await notice.boundingBox(), await page.locator('#btn-apply').boundingBox()),
    'the write bar above the notice');
  await notice.tap();
  await notice.waitFor({ state: 'detached', timeout: 2000 });
  await page.context().close();
});

// The buttons in scope whose centre a notice covers: what a tap there would hit instead.
const underNotices = (page, scope) => page.evaluate(scope => [...document.querySelectorAll(scope + ' button')]
  .filter(b => b.offsetParent !== null)
  .map(b => ({ b, r: b.getBoundingClientRect() }))
  .map(({ b, r }) => ({ b, x: r.x + r.width / 2, y: r.y + r.height / 2 }))
  .filter(({ x, y }) => x >= 0 && x < innerWidth && y >= 0 && y < innerHeight)
  .filter(({ x, y }) => document.elementFromPoint(x, y)?.closest('#toasts'))
  .map(({ b }) => b.id || b.textContent.trim()), scope);

test('notices lie over no button: not a dialog\'s, not the write bar\'s, not at the end of the page', async () => {
  const page = await phonePage('units');
  // A refused word stays in the dialog and each refusal is a notice: they stack up.
  await page.tap('button >> text=Переадресация…');
  await page.fill('#reinit-word', 'НЕТ');
  for (let i = 1; i <= 6; i++) {
    await page.tap('#btn-reinit-go');
    await until(async () => (await page.$$('.toast:not(.out)')).length >= Math.min(i, 3), 'notice ' + i);
  }
  await until(async () => (await underNotices(page, '#reinit-dlg')).length === 0,
    'the dialog above the notices', 3000).catch(async () =>
    assert.deepEqual(await underNotices(page, '#reinit-dlg'), [], 'dialog buttons under the notices'));
  assert.ok((await page.$$('.toast:not(.out)')).length <= 3, 'only the newest notices stay');
  await page.tap('#btn-reinit-cancel');
  const up = page.locator('.toast:not(.out)');
  while (await up.count()) await up.first().tap();

  // The matrix with an unwritten edit, scrolled to its end, with the notices up.
  await page.tap('nav.tabs button[data-tab=matrix]');
  await tapCell(page, '#mx .mx-row:nth-child(1) .cell:nth-child(1)');
  await page.fill('#host', '');
  await page.tap('#btn-connect');
  await page.tap('#btn-connect');
  await page.locator('.toast').first().waitFor();
  for (const at of ['top', 'end']) {
    await page.evaluate(at => scrollTo(0, at === 'end' ? document.documentElement.scrollHeight : 0), at);
    await until(async () => (await underNotices(page, at === 'end' ? 'body' : '.apply-bar')).length === 0,
      'nothing under the notices at the ' + at, 3000).catch(async () =>
      assert.deepEqual(await underNotices(page, 'body'), [], at + ': buttons under the notices'));
  }
  await page.context().close();
});

test('unwritten edits survive a reload and are asked about before they go', async () => {
  const page = await phonePage('matrix');
  const cell = '#mx .mx-row:nth-child(2) .cell:nth-child(3)';
  await tapCell(page, cell);
  assert.equal(await page.textContent(cell), '+');
  await page.reload();
  await page.waitForSelector('#dot.on');
  await until(async () => (await page.textContent(cell)) === '+', 'the edit back after the reload');

  // "Подключить" asks; dismissed, the edit stays.
  const questions = [];
  page.on('dialog', d => {
    questions.push(d.message());
    if (questions.length === 1) d.dismiss();
    else d.accept();
  });
  await page.tap('#btn-connect');
  await until(() => questions.length === 1, 'the question');
  assert.match(questions[0], /^Не записано в светильники: 1 изменение\. Подключение — правки пропадут\./);
  assert.equal(await page.textContent(cell), '+');

  // "Отменить все правки" asks too; accepted, the edit goes, also from the next visit.
  await page.tap('#btn-undo-all');
  await until(() => questions.length === 2, 'the second question');
  assert.equal(await page.textContent(cell), '');
  assert.equal(await page.textContent('#apply-text'), 'Изменений нет');
  await page.reload();
  await page.waitForSelector('#dot.on');
  assert.equal(await page.textContent('#apply-text'), 'Изменений нет');
  await page.context().close();
});

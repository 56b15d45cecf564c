// The group matrix editor in a desktop browser: painting, column toggles, the
// cell menu, export and import, and writing the edits to the simulator's units.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  // Units 1..3 are stored as present; unit 2 as a member of group 1 (mask 1).
  sys = await startSystem({ simArgs: ['-bus-up'], settings: storedLamps(3, { 1: { groups: 1, name: 'Кухня' } }) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

async function matrixPage() {
  const page = await openPage(browser, sys.url + '/#matrix');
  await page.waitForSelector('#mx .mx-row:nth-child(2) .cell.member');
  return page;
}

const cell = (u, g) => `#mx .mx-row:nth-child(${u + 1}) .cell:nth-child(${g + 1})`;
const marks = (page, u) => page.$$eval(`#mx .mx-row:nth-child(${u + 1}) .box`, b => b.map(x => x.textContent).join(''));
const barText = page => page.textContent('#apply-text');

async function drag(page, from, to) {
  const a = await page.locator(from).boundingBox(), b = await page.locator(to).boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
  await page.mouse.up();
}

test('pressing and dragging paints a row; painting back drops the edits', async () => {
  const page = await matrixPage();
  await drag(page, cell(0, 0), cell(0, 3));
  assert.equal(await marks(page, 0), '++++');
  assert.equal(await barText(page), 'Не записано изменений: 4. «Записать» разошлёт их в светильники и проверит каждое чтением.');
  assert.equal(await page.isEnabled('#btn-apply'), true);
  assert.equal(await page.getAttribute('#apply-bar', 'class'), 'apply-bar dirty');

  // A press on a member cell paints removal; non-member cells passed keep no mark.
  await drag(page, cell(1, 0), cell(1, 2));
  assert.equal(await marks(page, 1), '−');

  await drag(page, cell(0, 3), cell(0, 0));
  await page.click(cell(1, 0));
  assert.equal(await marks(page, 0) + await marks(page, 1), '✓');
  assert.equal(await barText(page), 'Изменений нет');
  assert.equal(await page.isEnabled('#btn-apply'), false);
  await page.context().close();
});

test('a group header toggles the column on the visible rows only', async () => {
  const page = await matrixPage();
  await page.check('#mx-present');
  assert.equal(await page.$$eval('#mx .mx-row:not([hidden])', r => r.length), 3);
  await page.click('#mx .ghead:nth-child(2)');
  const col = () => page.$$eval('#mx .cell:nth-child(2) .box', b => b.map(x => x.textContent).join(''));
  assert.equal(await col(), '+++');
  await page.click('#mx .ghead:nth-child(2)');
  assert.equal(await col(), '');
  // Group 1 has a member among the rows, so the header makes every row a member.
  await page.click('#mx .ghead:nth-child(1)');
  assert.equal(await page.$$eval('#mx .cell:nth-child(1) .box', b => b.map(x => x.textContent).join('')), '+✓+');
  await page.uncheck('#mx-present');
  await page.check('#mx-named');
  assert.deepEqual(await page.$$eval('#mx .rhead:not([hidden]) .num', r => r.map(x => x.textContent)), ['2']);
  await page.context().close();
});

test('the cell menu names the cell and undoes its edit', async () => {
  const page = await matrixPage();
  await page.click(cell(1, 2), { button: 'right' });
  assert.equal(await page.textContent('#menu-head'), '№2 Кухня · группа 3 → не входит');
  assert.equal(await page.isDisabled('#cell-menu [data-act=undo]'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#cell-menu'), false);

  await page.click(cell(2, 4));
  await page.click(cell(2, 4), { button: 'right' });
  assert.equal(await page.textContent('#menu-head'), '№3 светильник 3 · группа 5 → входит');
  await page.click('#cell-menu >> text=Отменить правку в клетке');
  assert.equal(await page.isVisible('#cell-menu'), false);
  assert.equal(await marks(page, 2), '');
  assert.equal(await barText(page), 'Изменений нет');
  await page.context().close();
});

test('export writes the membership with the pending edits; import turns a file into edits', async () => {
  const page = await matrixPage();
  await page.click(cell(0, 1));
  await page.click(cell(1, 0));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-export')]);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(download.suggestedFilename(), `rux-dali-groups_${sys.simAddr.replace(/[:.]/g, '-')}_${today}.json`);
  const file = JSON.parse(readFileSync(await download.path(), 'utf8'));
  assert.deepEqual(Object.keys(file),
    ['format', 'version', 'app_version', 'controller', 'exported_at', 'includes_unsaved', 'groups', 'units']);
  assert.equal(file.format, 'rux-dali-groups');
  assert.equal(file.controller, sys.simAddr);
  assert.match(file.exported_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(file.includes_unsaved, true);
  assert.equal(file.groups.length, 16);
  assert.deepEqual(file.units[0], { index: 0, number: 1, name: '', note: '', groups: [2], mask: 2, groups_known: true, present: true });
  assert.deepEqual(file.units[1].groups, []);
  assert.equal(file.units[1].name, 'Кухня');
  assert.equal(file.units[5].groups_known, false);
  await page.waitForSelector('.toast.ok >> text=Экспортировано: 1 светильник с группами');

  const importFile = async units => {
    const doc = { format: 'rux-dali-groups', version: 1, units };
    await page.setInputFiles('#import-file', { name: 'm.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(doc)) });
  };
  // groups [1, 17, 3] gives groups 1 and 3; mask 65537 gives group 1; an unread empty row is skipped.
  await importFile([
    { index: 0, groups: [1, 17, 3] },
    { index: 1, mask: 65537 },
    { index: 2, name: 'Склад', groups_known: false, groups: [] },
    { index: 70, groups: [1] },
  ]);
  await page.waitForSelector('.toast.warn >> text=Импорт — имён: 1, правок в матрице: 2 — нажмите «Записать в светильники», пропущено строк без данных: 1');
  await until(async () => (await page.textContent('#mx .rhead:nth-child(3) .name')) === 'Склад', 'the imported name');
  assert.equal(await marks(page, 0), '++');
  assert.equal(await marks(page, 1), '✓');
  assert.equal(await page.$eval('section.tab.active', s => s.id), 'tab-matrix');

  await importFile([{ index: 1, groups: [1] }]);
  await page.waitForSelector('.toast.ok >> text=Импорт — матрица уже совпадает с файлом');
  assert.equal(await barText(page), 'Изменений нет');

  await page.setInputFiles('#import-file', { name: 'x.json', mimeType: 'application/json', buffer: Buffer.from('{"format":1}') });
  await page.waitForSelector('.toast.error >> text=это не файл матрицы групп RUX DALI');
  await page.setInputFiles('#import-file', { name: 'y.json', mimeType: 'application/json', buffer: Buffer.from('{oops') });
  await page.waitForSelector('.toast.error >> text=файл не разобрался как JSON — это не файл экспорта матрицы');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('reading and writing the matrix: marks vanish as units confirm, a refused cell stays with "!"', async () => {
  await sys.control('unit-groups 1 7');
  const page = await matrixPage();
  await page.fill('#scan-from', '2');
  await page.fill('#scan-to', '3');
  await page.click('#btn-scan');
  await page.waitForSelector('#job-title >> text=Чтение групп: светильники 2…3');
  await page.waitForSelector('#job-count >> text=Готово', { timeout: 20000 });
  assert.equal(await page.textContent('#job-msg'), 'опрошено 2 · ответили 2 · не ответили 0');
  await page.click('#btn-job-close');
  await until(async () => (await marks(page, 1)) === '✓✓✓', 'the groups read from unit 2');

  // Unit 2 leaves groups 1..3; unit 3 joins group 6, which the controller refuses.
  await sys.control('fault refuse 0x77 0xF0');
  await sys.control('clear-received');
  await drag(page, cell(1, 0), cell(1, 2));
  await page.click(cell(2, 5));
  assert.equal(await marks(page, 1) + await marks(page, 2), '−−−+');
  await page.click('#btn-apply');
  await page.waitForSelector('#job-title >> text=Запись групп: 4 изменений');
  await page.waitForSelector('#job-count >> text=Готово', { timeout: 20000 });
  await until(async () => (await marks(page, 1)) === '' && (await marks(page, 2)) === '!', 'the end of the write');
  assert.equal(await page.textContent('#btn-apply'), 'Повторить незаписанные (1)');
  assert.equal(await barText(page), 'Не приняли изменение: 1 — отмечены сиреневым');
  assert.equal(await page.getAttribute(cell(2, 5), 'title'), 'светильник не принял добавление в группу за три попытки');
  assert.match(await page.textContent('#job-msg'),
    /^записано и проверено 3 · не записалось 1\nНезаписанные остались помеченными в матрице — видно, какие именно\.$/);
  assert.equal(await page.getAttribute('#job-dlg .dialog', 'class'), 'dialog job warn', 'a partial write');

  // Removals went first, by unit.
  const writes = (await sys.control('received')).filter(f => f.cmd === 0x77 || f.cmd === 0x78);
  assert.deepEqual(writes.map(f => [f.cmd, f.payload]).slice(0, 4), [[0x78, '01 00'], [0x78, '01 01'], [0x78, '01 02'], [0x77, '02 05']]);

  await page.click('#btn-job-close');
  await sys.control('fault clear');
  await page.click(cell(2, 5), { button: 'right' });
  await page.click('#cell-menu >> text=Записать эту клетку');
  await page.waitForSelector('.toast.ok >> text=Светильник 3, группа 6: записано и проверено');
  await until(async () => (await marks(page, 2)) === '✓', 'unit 3 confirmed');
  assert.equal(await barText(page), 'Изменений нет');
  assert.equal(await page.isVisible('#job-dlg'), false, 'a closed job stays closed');
  await page.context().close();
});

test('a row name is edited in place: Enter keeps the new name, Escape the old one', async () => {
  const page = await openPage(browser, sys.url + '/#matrix');
  await page.waitForSelector('#mx:not([hidden])');
  const name = '#mx .rhead:nth-child(1) .name';
  assert.equal(await page.$$eval('#mx input.name', f => f.length), 0);
  await page.click(name);
  await page.fill('#mx input.name', 'Коридор');
  await page.press('#mx input.name', 'Enter');
  await until(async () => (await sys.state()).units[0].name === 'Коридор', 'the new name');
  assert.equal(await page.textContent(name), 'Коридор');

  await page.click(name);
  assert.equal(await page.inputValue('#mx input.name'), 'Коридор');
  await page.fill('#mx input.name', 'Кладовая');
  await page.press('#mx input.name', 'Escape');
  assert.equal(await page.$$eval('#mx input.name', f => f.length), 0);
  assert.equal(await page.textContent(name), 'Коридор');
  assert.equal((await sys.state()).units[0].name, 'Коридор');
  await page.context().close();
});

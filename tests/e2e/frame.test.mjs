// The frame of the page against the real server and the simulator: header,
// bus badges, tabs, log, build stamp, safe texts and the event stream.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESKTOP, PHONE, launchBrowser, openPage, startSystem, until } from './harness.mjs';

const MARKUP = '<img src=x onerror="window.__hit=1">';

let sys, browser;
before(async () => {
  // Lamp 1 and group 1 carry names that look like markup; lamp 1 is stored as a member of group 1.
  sys = await startSystem({
    simArgs: ['-bus-up'],
    settings: addr => ({
      devices: {
        [addr]: {
          lamps: { 0: { name: MARKUP, groups: 1, groups_read: true, scanned: true, present: true } },
          groups: { 0: { name: '<b>' + MARKUP + '</b>' } },
        },
      },
    }),
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const texts = (page, sel) => page.$$eval(sel, els => els.map(e => e.textContent));

test('the header shows the link, the bus badges and the build stamp', async t => {
  const page = await openPage(browser, sys.url);
  await until(async () => (await texts(page, '#bus .badge')).includes('шина отвечает'), 'the bus badges');
  const ms = await page.evaluate(() => performance.getEntriesByName('rux-first-state')[0].startTime);
  t.diagnostic(`first snapshot shown ${ms.toFixed(0)} ms after navigation start`);

  const badges = await texts(page, '#bus .badge');
  assert.match(badges[0], /^прошивка \S/);
  assert.deepEqual(badges.slice(1), ['вход 16: шина DALI', 'шина отвечает']);
  assert.deepEqual(await texts(page, '#bus button'), ['Поднять шину', 'Пересчитать лампы', 'Переадресация…']);
  assert.equal(await page.getAttribute('#bus >> text=Переадресация…', 'title'),
    'полная переадресация шины — стирает группы в светильниках');
  assert.equal(await page.getAttribute('#dot', 'class'), 'dot on');
  assert.equal(await page.getAttribute('#dot', 'title'), 'подключено к ' + sys.simAddr);
  assert.equal(await page.inputValue('#host'), '127.0.0.1');
  assert.equal(await page.inputValue('#port'), sys.simAddr.split(':')[1]);

  const state = await sys.state();
  assert.equal(await page.textContent('#stamp-ver'), 'сборка ' + state.version);
  const stamp = await page.textContent('#stamp-time');
  if (state.build_time) assert.match(stamp, /^\d\d\.\d\d\.\d{4} \d\d:\d\d$/);
  else assert.equal(stamp, 'из исходников');
  assert.equal(await page.textContent('#log-hint'), `RUX DALI ${state.version} · настройки: ${state.config_path}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Runs in the page: scrolls the page from top to bottom in steps shorter than
// the build stamp and names the first control whose visible part the stamp
// overlaps, or gives null.
function controlUnderStamp() {
  const stamp = document.getElementById('stamp');
  const clippers = e => {
    const list = [];
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflow !== 'visible') list.push(a);
    }
    return list;
  };
  const controls = [...document.querySelectorAll('button, input, select, label, .legend')]
    .map(e => ({ e, clip: clippers(e) }));
  const cut = (r, c) => ({
    left: Math.max(r.left, c.left), right: Math.min(r.right, c.right),
    top: Math.max(r.top, c.top), bottom: Math.min(r.bottom, c.bottom),
  });
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const end = document.documentElement.scrollHeight - innerHeight;
  for (let y = 0; ; y = Math.min(y + 10, end)) {
    scrollTo(0, y);
    const s = stamp.getBoundingClientRect();
    for (const { e, clip } of controls) {
      const r = clip.reduce((r, a) => cut(r, a.getBoundingClientRect()), e.getBoundingClientRect());
      if (r.right > r.left && r.bottom > r.top && meets(r, s)) {
        return `${e.tagName.toLowerCase()}.${e.className} «${e.textContent.trim().slice(0, 40)}» at scroll ${y}`;
      }
    }
    if (y >= end) return null;
  }
}

test('the build stamp covers no control of any tab on a desktop and a phone', async () => {
  for (const [device, label] of [[DESKTOP, 'desktop'], [PHONE, 'phone']]) {
    const page = await openPage(browser, sys.url, device);
    await page.waitForSelector('#bus >> text=шина отвечает');
    for (const tab of ['units', 'groups', 'matrix', 'switches', 'log']) {
      await page.click(`nav.tabs button[data-tab=${tab}]`);
      assert.equal(await page.evaluate(controlUnderStamp), null, `${label}, ${tab}`);
    }
    await page.context().close();
  }
});

test('a host-less connect is refused on the page with a notice', async () => {
  const page = await openPage(browser, sys.url);
  await until(() => page.inputValue('#host'), 'the stored host');
  await page.fill('#host', '   ');
  await page.click('#btn-connect');
  await page.waitForSelector('.toast.error >> text=укажите адрес контроллера');
  await page.context().close();
});

test('under a host name the service does not take, the page opens and says why it shows nothing', async () => {
  // Chromium reads every *.localhost name as loopback itself: nothing is resolved.
  const page = await openPage(browser, sys.url.replace('127.0.0.1', 'rebound.localhost'));
  await page.waitForSelector('.toast.error >> text=запрос по имени rebound.localhost отклонён');
  assert.match(await page.textContent('.toast.error'), /-allow-host rebound\.localhost/);
  await page.waitForSelector('#stream-lost', { state: 'visible' });  // no stream under that name
  assert.equal(await page.isVisible('#bus >> text=шина отвечает'), false, 'no state under that name');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the bus buttons ask first: a recount needs the confirmation, re-addressing the typed word', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#bus >> text=шина отвечает');
  await sys.control('clear-received');
  let question = null;
  page.once('dialog', d => {
    question = d.message();
    d.dismiss();
  });
  await page.click('#bus >> text=Пересчитать лампы');
  assert.equal(question, 'Пересчёт ламп: каждый светильник мигнёт и погаснет.\nНастройки групп при этом не теряются. Продолжить?');

  await page.click('#bus >> text=Переадресация…');
  assert.equal(await page.isVisible('#reinit-dlg'), true);
  assert.equal(await page.inputValue('#reinit-word'), '');
  assert.equal(await page.textContent('#reinit-dlg b'), 'ПЕРЕАДРЕСАЦИЯ');
  await page.fill('#reinit-word', 'нет');
  await page.click('#reinit-dlg button.danger >> text=Переадресовать');
  await page.waitForSelector('.toast.error');
  assert.equal(await page.isVisible('#reinit-dlg'), true, 'a refused word keeps the dialog open');
  await page.click('#btn-reinit-cancel');
  assert.equal(await page.isVisible('#reinit-dlg'), false);
  await page.click('#bus >> text=Переадресация…');
  assert.equal(await page.inputValue('#reinit-word'), '', 'the word field starts empty each time');
  await page.click('#btn-reinit-cancel');
  // A unit switched after the dialogs reaches the simulator behind anything they could have sent.
  await page.click('#unit-cards .card:nth-child(1) .toggle');
  await until(async () => (await sys.control('received')).some(f => f.cmd === 0x75), 'the unit switch at the simulator');
  assert.deepEqual((await sys.control('received')).filter(f => f.cmd === 0x74), [], 'nothing reached the bus');
  await page.context().close();
});

test('the tab lives in the fragment and in local storage', async () => {
  const page = await openPage(browser, sys.url);
  const active = () => page.$eval('section.tab.active', s => s.id);
  assert.equal(await active(), 'tab-units');
  await page.click('nav.tabs >> text=Журнал');
  assert.equal(new URL(page.url()).hash, '#log');
  assert.equal(await active(), 'tab-log');
  await page.reload();
  assert.equal(await active(), 'tab-log');
  await page.goto(sys.url + '/');
  assert.equal(await active(), 'tab-log', 'the stored tab without a fragment');
  assert.equal(await page.evaluate(() => localStorage.getItem('rux-dali-tab')), 'log');
  for (const [frag, want] of [['#matrix', 'tab-matrix'], ['#switches', 'tab-switches'], ['#foo', 'tab-units']]) {
    await page.goto(sys.url + '/' + frag);
    await page.reload();
    assert.equal(await active(), want, frag);
  }
  await page.goBack();
  await until(async () => (await active()) === 'tab-switches', 'back to the switches tab');
  await page.context().close();
});

test('the log shows controller traffic; hex only while its box is ticked; clear empties the box', async () => {
  const page = await openPage(browser, sys.url);
  await page.click('nav.tabs >> text=Журнал');
  await page.waitForSelector('#log .k-tx');
  await page.waitForSelector('#log .k-rx');
  const txLine = await page.$eval('#log .k-tx', s => s.parentElement.textContent);
  assert.match(txLine, /^\d\d:\d\d:\d\d\.\d{3} GET 0x\w\w .+ {3}7E( [0-9A-F]{2})+$/);

  // Each event is found by its own text: the log already holds lines of both kinds.
  const partsOfEventLine = async text =>
    (await page.waitForSelector(`#log .k-event >> text=${text}`)).evaluate(s => s.parentElement.childElementCount);
  await page.uncheck('#log-hex');
  await sys.control('event 0x76 3 200');
  assert.equal(await partsOfEventLine('№4 = 200'), 2, 'time and text, no hex');
  await page.check('#log-hex');
  await sys.control('event 0x76 4 100');
  assert.equal(await partsOfEventLine('№5 = 100'), 3, 'time, text and hex');

  await page.click('#btn-log-clear');
  assert.equal(await page.$$eval('#log div', d => d.length), 0);
  await page.context().close();
});

test('the log box holds the newest 2000 lines', async () => {
  const page = await openPage(browser, sys.url + '/#log');
  await page.waitForSelector('#log .k-rx');
  const count = () => page.$$eval('#log > div', d => d.length);
  // Keep-alive probes may follow an event, so the newest lines are searched.
  const newest = () => page.$$eval('#log > div', d => d.slice(-60).map(x => x.textContent).join('\n'));
  const first = await page.$eval('#log > div', d => d.textContent);
  // Batches small enough for the stream's queues; the next batch goes when any
  // line of this one has arrived (a busy machine may drop a few).
  for (let batch = 0; (await count()) < 2000 || batch < 55; batch++) {
    await sys.controlLines(Array.from({ length: 40 }, (_, i) => `event 0x99 ${batch} ${i}`));
    const mark = '03 99 ' + batch.toString(16).padStart(2, '0').toUpperCase() + ' ';
    await until(async () => (await newest()).includes(mark), 'batch ' + batch);
  }
  assert.equal(await count(), 2000);
  assert.notEqual(await page.$eval('#log > div', d => d.textContent), first);
  await page.context().close();
});

test('names that look like markup are shown as text', async () => {
  const page = await openPage(browser, sys.url);
  await until(async () => (await texts(page, '#unit-cards .chip')).includes('1 · <b>' + MARKUP + '</b>'), 'the group chip');
  assert.equal(await page.inputValue('#unit-cards .card:first-child input.name'), MARKUP);
  await page.click('nav.tabs >> text=Выключатели');
  // The target lists take names when their object is chosen.
  await page.selectOption('#sw-rows tr:first-child td:nth-child(4) select', '3');
  assert.equal(await page.$eval('#sw-rows tr:first-child td:nth-child(5) option', o => o.textContent), '1 — <b>' + MARKUP + '</b>');
  await page.selectOption('#sw-rows tr:first-child td:nth-child(4) select', '2');
  assert.equal(await page.$eval('#sw-rows tr:first-child td:nth-child(5) option', o => o.textContent), '1 — ' + MARKUP);
  await page.click('nav.tabs >> text=Матрица групп');
  assert.equal(await page.$eval('#mx .ghead:nth-child(1) .gname', s => s.textContent), '<b>' + MARKUP + '</b>');
  assert.equal(await page.$$eval('img, main b', e => e.length), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a dropped event stream is shown at once and the page recovers by itself', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#dot.on');
  assert.equal(await page.isVisible('#stream-lost'), false);
  await sys.stopServer();
  await page.waitForSelector('#stream-lost', { state: 'visible' });
  await sys.startServer();
  await page.waitForSelector('#stream-lost', { state: 'hidden', timeout: 15000 });
  await page.waitForSelector('#dot.on', { timeout: 15000 });
  assert.equal(await page.isVisible('#bus >> text=шина отвечает'), true);
  await page.context().close();
});

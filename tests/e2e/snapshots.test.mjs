// How the page takes snapshots that come at awkward moments: the end of a
// matrix write whatever the order of the answer and the stream messages, a
// power switch with keyboard focus, and the badge of unsaved settings.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESKTOP, launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  // Units 1 and 2 are members of group 1, in the settings and at the simulator.
  sys = await startSystem({ simArgs: ['-bus-up'], settings: storedLamps(3, { 0: { groups: 1 }, 1: { groups: 1 } }) });
  await sys.control('unit-groups 0 1');
  await sys.control('unit-groups 1 1');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

// Runs in the page before its own script. State messages of the event stream
// can be held back and let through later, the job of the last state message
// let through is kept, and `answered` counts the POST /api/apply answers the
// page has finished with.
function streamGate() {
  const gate = { holding: false, held: [], lastJob: null, answered: 0 };
  window.streamGate = gate;
  gate.release = () => {
    gate.holding = false;
    for (const deliver of gate.held.splice(0)) deliver();
  };
  const RealEventSource = window.EventSource;
  window.EventSource = class extends RealEventSource {
    set onmessage(fn) {
      super.onmessage = ev => {
        const m = JSON.parse(ev.data);
        const deliver = () => {
          if (m.type === 'state') gate.lastJob = m.data.job || null;
          fn.call(this, ev);
        };
        if (gate.holding && m.type === 'state') gate.held.push(deliver);
        else deliver();
      };
    }
  };
  const realFetch = window.fetch;
  window.fetch = async (input, init) => {
    const res = await realFetch(input, init);
    if (String(input).endsWith('/api/apply')) {
      const text = res.text.bind(res);
      // The page handles the text in microtasks; by the next task it is done with the answer.
      res.text = async () => {
        const t = await text();
        setTimeout(() => gate.answered++);
        return t;
      };
    }
    return res;
  };
}

// Holds the server's answer to POST /api/apply; `held` resolves, once the
// server has answered (so the job has started), with a function that passes it on.
async function holdApplyAnswer(page) {
  let give;
  const held = new Promise(resolve => { give = resolve; });
  await page.route('**/api/apply', async route => {
    const response = await route.fetch();
    give(() => route.fulfill({ response }));
  });
  return { held };
}

const cell = (u, g) => `#mx .mx-row:nth-child(${u + 1}) .cell:nth-child(${g + 1})`;
const marks = (page, u) => page.$$eval(`#mx .mx-row:nth-child(${u + 1}) .box`, b => b.map(x => x.textContent).join(''));

// Each case writes two changes: a unit leaves group 1 (taken) and unit 3 joins group 6 (refused).
const orders = [
  { name: 'the job ends, then the answer, then the snapshot', unit: 1, snapshotLast: true },
  { name: 'the snapshot of the finished job comes before the answer', unit: 0, snapshotLast: false },
];
for (const { name, unit, snapshotLast } of orders) {
  test('the end of a matrix write waits for its snapshot: ' + name, async () => {
    const page = await openPage(browser, sys.url + '/#matrix', DESKTOP, p => p.addInitScript(streamGate));
    await page.waitForSelector(`${cell(unit, 0)}.member`);
    await sys.control('fault refuse 0x77 0xF0');
    await page.click(cell(unit, 0));
    await page.click(cell(2, 5));
    const answer = await holdApplyAnswer(page);
    if (snapshotLast) await page.evaluate(() => { window.streamGate.holding = true; });
    await page.click('#btn-apply');
    const passAnswer = await answer.held;

    const endMarks = async () => (await marks(page, unit)) === '' && (await marks(page, 2)) === '!';
    if (snapshotLast) {
      await page.waitForSelector('#job-count >> text=Готово', { timeout: 20000 });
      await passAnswer();
      await until(() => page.evaluate(() => window.streamGate.answered === 1), 'the page to take the answer');
      assert.equal(await marks(page, unit) + await marks(page, 2), '−+', 'nothing is judged before the snapshot');
      await page.evaluate(() => window.streamGate.release());
      await until(endMarks, 'the end of the write judged on the snapshot');
    } else {
      await until(endMarks, 'the end of the write judged before the answer', 20000);
      assert.equal(await page.evaluate(() => window.streamGate.lastJob.running), false);
      await passAnswer();
      await until(() => page.evaluate(() => window.streamGate.answered === 1), 'the page to take the answer');
      assert.equal(await marks(page, unit) + await marks(page, 2), '!', 'the answer changes nothing');
    }
    assert.equal(await page.textContent('#btn-apply'), 'Повторить незаписанные (1)');
    assert.equal(await page.textContent('#apply-text'), 'Не приняли изменение: 1 — отмечены сиреневым');
    await sys.control('fault clear');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test('a power switch with keyboard focus is not overwritten by snapshots', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#dot.on');
  const cases = [
    { tab: 'Светильники', card: '#unit-cards .card:nth-child(3)', on: 'event 0x76 2 200', again: 'event 0x76 2 150' },
    { tab: 'Группы', card: '#group-cards .card:nth-child(2)', on: 'event 0x7B 1 200', again: 'event 0x7B 1 150' },
  ];
  for (const { tab, card, on, again } of cases) {
    await page.click(`nav.tabs >> text=${tab}`);
    const power = `${card} .toggle input`;
    await page.focus(power);
    await sys.control(on);
    await page.waitForSelector(`${card}.lit`);
    assert.equal(await page.isChecked(power), false, `${tab}: the focused switch keeps its place`);
    await page.evaluate(() => document.activeElement.blur());
    await sys.control(again);
    await until(() => page.isChecked(power), `${tab}: the switch to follow the next snapshot`);
  }
  await page.context().close();
});

test('unsaved settings show a red header badge with the reason until they are saved', async () => {
  const saved = await sys.state();
  delete saved.save_error;
  let saveError = 'настройки не сохранены: на диске нет места';
  // The service's snapshot, with the save failure the test chooses.
  const snapshot = () => (saveError ? { ...saved, save_error: saveError } : saved);
  const page = await openPage(browser, sys.url, DESKTOP, async p => {
    await p.route('**/api/state', route => route.fulfill({ json: snapshot() }));
    // Each stream carries one snapshot and ends; the browser opens the next one 100 ms later.
    await p.route('**/api/stream', route => route.fulfill({
      contentType: 'text/event-stream',
      body: `retry: 100\ndata: ${JSON.stringify({ type: 'state', data: snapshot() })}\n\n`,
    }));
  });
  const badge = page.locator('header .badge.bad', { hasText: 'Настройки не сохранены' });
  await badge.waitFor();
  assert.equal(await badge.getAttribute('title'), saveError);
  saveError = '';
  await badge.waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

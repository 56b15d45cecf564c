// The lamp finder on a phone: a person under one lamp answers with the big
// buttons from what that lamp shows in the simulator, confirms its blink and
// names it; the finder is then ended and every lamp is as it was found.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, until } from './harness.mjs';

// Addresses with gaps; the lamps lit, dark and dim as found.
const UNITS = [2, 5, 9, 17, 30, 44];
const FOUND = { 2: [254, 1], 5: [120, 0], 9: [200, 1], 17: [254, 0], 30: [60, 1], 44: [254, 1] };

let sys, browser;
before(async () => {
  const lamps = {};
  for (const u of UNITS) lamps[u] = { groups: 0, groups_read: true, scanned: true, present: true };
  sys = await startSystem({ simArgs: ['-bus-up', '-units', UNITS.join(',')], settings: addr => ({ devices: { [addr]: { lamps } } }) });
  await sys.controlLines(UNITS.map(u => `unit ${u} ${FOUND[u][0]} ${FOUND[u][1]}`));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const lamp = async unit => (await sys.control('state')).units[unit];
const lampsNow = async () => {
  const units = (await sys.control('state')).units;
  return Object.fromEntries(UNITS.map(u => [u, [units[u].level, units[u].on ? 1 : 0]]));
};

// Whether the lamp changes while the person looks at it for a while.
async function blinking(unit) {
  const first = (await lamp(unit)).on;
  try {
    await until(async () => (await lamp(unit)).on !== first, 'a blink', 1500);
    return true;
  } catch {
    return false;
  }
}

// The view of the finder's step that is on screen and takes an answer:
// 'lit', 'sure' or 'name'; read at once, as the person sees the screen.
const shownAsk = page => page.evaluate(() => {
  const first = { lit: 'btn-find-lit', sure: 'btn-find-yes', name: 'btn-find-save' };
  for (const [ask, button] of Object.entries(first)) {
    if (!document.getElementById('find-ask-' + ask).hidden && !document.getElementById(button).disabled) return ask;
  }
  return null;
});

test('a person under one lamp finds and names it on a phone, and the lamps end as found', async () => {
  const page = await openPage(browser, sys.url + '/#units', PHONE);
  await page.click('#btn-find');
  await page.click('#btn-find-start');
  const under = 30;
  let answers = 0;
  for (;;) {
    const ask = await until(() => shownAsk(page), 'a question of the finder');
    if (ask === 'lit') {
      const box = await page.locator('#btn-find-lit').boundingBox();
      assert.ok(box.height >= 64 && box.width >= 140, 'a thumb-sized button: ' + JSON.stringify(box));
      // Within the screen's width: nothing to scroll sideways.
      assert.ok(box.x + box.width <= 390);
      await page.click((await lamp(under)).on ? '#btn-find-lit' : '#btn-find-dark');
    } else if (ask === 'sure') {
      await page.click(await blinking(under) ? '#btn-find-yes' : '#btn-find-no');
    } else {
      assert.ok(await blinking(under), 'the lamp to name is the one the person stands under');
      await page.fill('#find-name', 'Склад у ворот');
      await page.click('#btn-find-save');
      break;
    }
    answers++;
    assert.ok(answers < 12, 'found within a few answers');
  }
  await until(async () => (await sys.state()).units[under].name === 'Склад у ворот', 'the name to be saved');
  await until(async () => (await page.textContent('#find-now')) === 'Встаньте под следующий светильник', 'the next lamp');
  await page.click('#btn-find-cancel');
  await until(() => page.isVisible('#find-end'), 'the finder to end');
  assert.match(await page.textContent('#find-result'), /Найдено: 1, названо: 1/);
  assert.deepEqual(await lampsNow(), FOUND);
  assert.deepEqual(page.errors, []);
});

test('the walk opens the finder from its start', async () => {
  const page = await openPage(browser, sys.url + '/#units', PHONE);
  await page.click('#btn-walk');
  await page.click('#walk-start .find-open');
  await until(() => page.isVisible('#find-start'), 'the finder to open from the walk');
  assert.equal(await page.isVisible('#walk-dlg'), false);
  await page.click('#btn-find-close');
  assert.equal(await page.isVisible('#find-dlg'), false);
  assert.deepEqual(page.errors, []);
});

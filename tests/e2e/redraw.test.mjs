// A snapshot touches the page only where it differs from the one before, and
// a hidden tab draws nothing until it is shown, then draws once.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'], settings: storedLamps(4) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

// Runs in the page before its own script: keeps every state message the
// stream brings and names each place the DOM changes (a matrix row, a unit
// card, else the nearest element with an id).
function watchPage() {
  window.__states = [];
  window.__touched = [];
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler, so it runs first for each message.
      this.addEventListener('message', ev => {
        const m = JSON.parse(ev.data);
        if (m.type === 'state') window.__states.push(m.data);
      });
    }
  };
  const where = node => {
    const e = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    const row = e.closest('#mx .rhead, #mx .mx-row, #unit-cards .card');
    if (row) return (row.matches('.card') ? 'unit card ' : 'matrix row ') + ([...row.parentElement.children].indexOf(row) + 1);
    return e.closest('[id]')?.id || e.tagName;
  };
  addEventListener('DOMContentLoaded', () => {
    new MutationObserver(list => {
      for (const m of list) window.__touched.push(where(m.target));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

// Sets lamp u on at level in the simulator, reports it as a bus event, and
// waits until the page has had the snapshot with the service's read-back of
// the lamp, the last one the event brings; yields the places touched meanwhile.
async function lampChangedBy(page, u, level) {
  await page.evaluate(() => { window.__touched = []; });
  await sys.control(`unit ${u} ${level} 1`);
  await sys.control(`event 0x76 ${u} ${level}`);
  await until(() => page.evaluate(([i, l]) => window.__states.some(s => s.units[i].real_known && s.units[i].real_level === l),
    [u, level]), `the read-back of lamp ${u + 1} at ${level}`);
  return [...new Set(await page.evaluate(() => window.__touched))];
}

test('a lamp that changes touches its own card only, and the hidden units tab draws when shown', async () => {
  const page = await openPage(browser, sys.url + '/#matrix', undefined, p => p.addInitScript(watchPage));
  await page.waitForSelector('#mx .rhead:nth-child(4) .dot.on');

  // The level is not on the matrix, and the units tab, never shown, has not even made its cards.
  assert.deepEqual(await lampChangedBy(page, 1, 10), []);
  assert.equal(await page.$$eval('#unit-cards .card, #group-cards .card, #sw-rows tr', e => e.length), 0);
  await page.click('nav.tabs >> text=Светильники');
  await page.waitForSelector('#unit-cards .card:nth-child(2).lit');
  assert.equal(await page.textContent('#unit-cards .card:nth-child(2) .lvl'), '4%');

  assert.deepEqual(await lampChangedBy(page, 2, 20), ['unit card 3']);
  assert.equal(await page.textContent('#unit-cards .card:nth-child(3) .lvl'), '8%');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

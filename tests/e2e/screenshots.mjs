// Screenshots of every tab on a desktop (1280×800) and a phone (390×844)
// against the simulator, for looking at the page:
//   node tests/e2e/screenshots.mjs OUTPUT_DIR
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { DESKTOP, PHONE, launchBrowser, openPage, startSystem, storedLamps } from './harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node screenshots.mjs OUTPUT_DIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

// A small installation: eight lamps, three of them named, two groups.
const names = { 0: { name: 'Коридор', groups: 1 }, 1: { name: 'Кухня', groups: 3 }, 2: { name: 'Зал', groups: 2 } };
const base = storedLamps(8, names);
const sys = await startSystem({
  simArgs: ['-bus-up'],
  settings: addr => {
    const s = base(addr);
    s.devices[addr].groups = { 0: { name: 'Свет в коридоре' }, 1: { name: 'Кухня и зал' } };
    return s;
  },
});
await sys.control('unit-groups 0 1');
await sys.control('unit-groups 1 3');
await sys.control('unit-groups 2 2');
await sys.control('unit 1 180 1');
await sys.control('event 0x76 1 180');
const browser = await launchBrowser();
try {
  for (const [device, label] of [[DESKTOP, 'desktop'], [PHONE, 'phone']]) {
    const page = await openPage(browser, sys.url, device);
    await page.waitForSelector('#dot.on');
    for (const tab of ['units', 'groups', 'matrix', 'switches', 'log']) {
      await page.click(`nav.tabs button[data-tab=${tab}]`);
      if (tab === 'matrix') {
        await page.click('#mx tbody tr:nth-child(4) td:nth-child(3)');
        await page.click('#mx tbody tr:nth-child(2) td:nth-child(2)');
      }
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(out, `${label}-${tab}.png`) });
    }
    await page.context().close();
  }
} finally {
  await browser.close();
  await sys.stop();
}

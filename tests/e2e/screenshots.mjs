// Screenshots of every tab, the job, re-addressing and discovery dialogs and
// the report on a desktop (1280×800) and a phone (390×844), and of the naming
// walk and the switch checklist on the phone, against the
// simulator, for looking at the page (the README's are phone-walk.png and
// phone-check.png):
//   node tests/e2e/screenshots.mjs OUTPUT_DIR
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { DESKTOP, PHONE, launchBrowser, openPage, startSystem, storedLamps, until } from './harness.mjs';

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
// A plan of two rooms, the corridor placed on the lamps named above.
await sys.post('/api/plan', {
  rooms: [{ id: 'r1', name: 'Коридор' }, { id: 'r2', name: 'Кабинет 3' }],
  lamps: [{ id: 'l1', room: 'r1', name: 'Коридор — 1', groups: [0] }, { id: 'l2', room: 'r1', name: 'Коридор — 2', groups: [0] },
    { id: 'l3', room: 'r2', name: 'Кабинет 3 — 1', groups: [1], note: 'А1' }, { id: 'l4', room: 'r2', name: 'Кабинет 3 — 2', groups: [1] }],
  switches: [{ input: 0, name: 'У входа', group: 0 }],
});
await sys.post('/api/plan/place', { lamp: 'l1', unit: 0 });
await sys.post('/api/plan/place', { lamp: 'l3', unit: 1 });
const browser = await launchBrowser();
try {
  for (const [device, label] of [[DESKTOP, 'desktop'], [PHONE, 'phone']]) {
    const page = await openPage(browser, sys.url, device);
    await page.waitForSelector('#dot.on');
    for (const tab of ['units', 'groups', 'matrix', 'switches', 'plan', 'log']) {
      await page.click(`nav.tabs button[data-tab=${tab}]`);
      if (tab === 'matrix') {
        await page.click('#mx .mx-row:nth-child(4) .cell:nth-child(2)');
        await page.click('#mx .mx-row:nth-child(2) .cell:nth-child(1)');
      }
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(out, `${label}-${tab}.png`) });
    }
    await page.context().close();
    await otherDialogs(device, label);
  }
  // The walk and the checklist as typed by hand, without the plan.
  await sys.post('/api/plan', {});
  await commissioningDialogs();
} finally {
  await browser.close();
  await sys.stop();
}

// The job dialog of a refresh, the re-addressing dialog, the discovery
// dialog with a refused search (answered here: no search leaves the machine)
// and the report.
async function otherDialogs(device, label) {
  const page = await openPage(browser, sys.url + '/#units', device, p => p.route('**/api/discover', route =>
    route.fulfill({ status: 502, json: { error: 'поиск не удался: не найдено ни одного активного IPv4-интерфейса' } })));
  await page.waitForSelector('#dot.on');
  await page.click('#btn-refresh');
  await page.waitForSelector('#job-dlg:not([hidden])');
  await page.screenshot({ path: path.join(out, `${label}-job.png`) });
  await page.waitForSelector('#job-count >> text=Готово', { timeout: 30000 });
  await page.click('#btn-job-close');
  await page.click('#bus >> text=Переадресация…');
  await page.screenshot({ path: path.join(out, `${label}-reinit.png`) });
  await page.click('#btn-reinit-cancel');
  await page.click('#btn-discover');
  await page.waitForSelector('#discover-list .bad');
  await page.screenshot({ path: path.join(out, `${label}-discover.png`) });
  await page.click('#btn-discover-close');
  await page.goto(sys.url + '/report.html');
  await page.waitForSelector('body[data-ready="yes"]');
  await page.screenshot({ path: path.join(out, `${label}-report.png`), fullPage: true });
  await page.context().close();
}

// The naming walk at its first lamp, then the switch checklist after one
// switch was pressed, with two wall switches bound.
async function commissioningDialogs() {
  const page = await openPage(browser, sys.url + '/#units', PHONE);
  await page.waitForSelector('#dot.on');
  await page.tap('#btn-walk');
  await page.tap('#btn-walk-start');
  await page.waitForSelector('#walk-name:not([disabled])');
  await page.screenshot({ path: path.join(out, 'phone-walk.png') });
  await page.tap('#btn-walk-cancel');
  await page.waitForSelector('#walk-end:not([hidden])');
  await page.tap('#btn-walk-done');

  await sys.post('/api/switch/0/bind', { ctrl_obj: 3, ctrl_ch: 0 });
  await sys.post('/api/switch/0/name', { name: 'Коридор, у входа' });
  await sys.post('/api/switch/1/bind', { ctrl_obj: 2, ctrl_ch: 2 });
  await page.tap('nav.tabs button[data-tab=switches]');
  await page.tap('#btn-sw-check');
  await until(async () => (await sys.state()).job?.input === 0, 'the checklist to ask for switch 1');
  await sys.control('press 0');
  await until(async () => (await page.textContent('#check-list')).includes('работает'), 'switch 1 ticked');
  await page.screenshot({ path: path.join(out, 'phone-check.png') });
  await page.tap('#btn-check-cancel');
  await page.waitForSelector('#check-end:not([hidden])');
  await page.context().close();
}

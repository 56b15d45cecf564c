// The naming walk dialog: from the units tab, each lamp that answered blinks
// in turn and gets its name from the keyboard; on a phone the dialog fits the
// screen and the walk can be cancelled. Every lamp ends as it was found.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openPage, startSystem, until } from './harness.mjs';

let sys, browser;
before(async () => {
  // Units 1..3 answered a scan earlier; the simulator has 8 on its bus.
  const lamps = {};
  for (let i = 0; i < 3; i++) lamps[i] = { groups: 0, groups_read: true, scanned: true, present: true };
  sys = await startSystem({ simArgs: ['-bus-up'], settings: addr => ({ devices: { [addr]: { lamps } } }) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const simLamps = async () => (await sys.control('state')).units.slice(0, 3).map(u => [u.level, u.on]);
const walkNow = page => page.textContent('#walk-now');

// Waits until lamp n blinks and its prompt takes an answer: the step's own
// text says the same a moment earlier, while the name field is still disabled.
// A timeout tells what the page, its notices, the job record and the traffic
// log showed instead.
async function untilBlinks(page, n) {
  const prompted = async () =>
    (await walkNow(page)) === 'Светильник ' + n + ' мигает' && !(await page.isDisabled('#walk-name'));
  try {
    await until(prompted, 'unit ' + n + ' to blink');
  } catch (e) {
    const job = (await sys.state()).job;
    const log = await (await fetch(sys.url + '/api/log?n=1000')).json();
    const notes = log.filter(entry => entry.kind === 'info' || entry.kind === 'error').slice(-5).map(entry => entry.text);
    const field = `the name field is ${await page.isDisabled('#walk-name') ? 'disabled' : 'enabled'}` +
      ` with "${await page.inputValue('#walk-name')}"`;
    e.message += `; the page says "${await walkNow(page)}", ${field}, its notices "${await page.textContent('#toasts')}",` +
      ` its answers ${JSON.stringify(page.answers)}, the last job records it got` +
      ` ${JSON.stringify(await page.evaluate(() => window.__jobs.slice(-8)))}, the job is ${JSON.stringify(job)},` +
      ` the last notes in the log are ${JSON.stringify(notes)}`;
    throw e;
  }
}

// The page's answers to the walk and what the service said to each, and
// the job records its stream brought (alone or in a state message).
async function noteAnswers(page) {
  await page.addInitScript(() => {
    window.__jobs = [];
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', ev => {
          const m = JSON.parse(ev.data);
          const job = m.type === 'job' ? m.data : m.type === 'state' ? m.data.job : null;
          const seen = job && `${m.type}: done ${job.done}, unit ${job.unit}, running ${job.running}`;
          if (seen && seen !== window.__jobs.at(-1)) window.__jobs.push(seen);
        });
      }
    };
  });
  page.answers = [];
  page.on('requestfinished', async request => {
    if (!request.url().endsWith('/api/walk/answer')) return;
    const response = await request.response();
    page.answers.push({ sent: request.postData(), status: response?.status(), body: await response?.text() });
  });
  page.on('requestfailed', request => {
    if (request.url().endsWith('/api/walk/answer')) page.answers.push({ sent: request.postData(), failed: request.failure()?.errorText });
  });
}

// The next request to url reaches the service at once, but its reply
// reaches the page only when the function this yields is called.
async function holdReply(page, url) {
  let release;
  const held = new Promise(resolve => { release = resolve; });
  await page.route(url, async route => {
    const response = await route.fetch();
    await held;
    await route.fulfill({ response });
  }, { times: 1 });
  return release;
}

async function openWalk(device) {
  const page = await openPage(browser, sys.url + '/#units', device, noteAnswers);
  await page.waitForSelector('#dot.on');
  await page.click('#btn-walk');
  await page.waitForSelector('#walk-start:not([hidden])');
  return page;
}

test('a walk names the lamps from the keyboard and leaves them as they were', async () => {
  await sys.control('unit 1 100 1');
  const found = await simLamps();
  const page = await openWalk();
  await page.check('#walk-dark');
  // The answer to the start comes while the name is typed, after the stream's
  // first prompt, as on a slow link: the prompt must stay live and take it.
  const release = await holdReply(page, '**/api/walk/names');
  const started = page.waitForResponse('**/api/walk/names');
  await page.click('#btn-walk-start');
  await untilBlinks(page, 1);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'walk-name', 'the name field has the focus');
  await page.keyboard.type('Коридор');
  release();
  await started;
  // Likewise the reply to this answer comes only after the next prompt.
  const releaseAnswer = await holdReply(page, '**/api/walk/answer');
  await page.keyboard.press('Enter');
  await untilBlinks(page, 2);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'walk-name');
  await page.click('#btn-walk-hidden');
  releaseAnswer();
  await untilBlinks(page, 3);
  await page.keyboard.type('Кухня');
  await page.keyboard.press('Enter');

  await page.waitForSelector('#walk-end:not([hidden])');
  assert.equal(await page.textContent('#walk-result'), 'Названо: 2, пропущено: 0, не видно: светильник 2');
  assert.equal(await page.isHidden('#job-dlg'), true, 'the walk has no second dialog');
  const st = await sys.state();
  assert.deepEqual(st.units.slice(0, 3).map(u => u.name), ['Коридор', '', 'Кухня']);
  assert.deepEqual(await simLamps(), found);
  await page.click('#btn-walk-done');
  assert.equal(await page.isHidden('#walk-dlg'), true);
  await page.waitForSelector('#unit-cards .card:nth-child(1) input.name[value="Коридор"], #unit-cards .card:nth-child(1) input.name');
  assert.equal(await page.inputValue('#unit-cards .card:nth-child(1) input.name'), 'Коридор');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('on a phone the walk fits the screen and can be cancelled', async () => {
  const found = await simLamps();
  const page = await openWalk(PHONE);
  await page.tap('#btn-walk-start');
  await untilBlinks(page, 1);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide`);
  for (const id of ['#walk-name', '#btn-walk-save', '#btn-walk-skip', '#btn-walk-hidden', '#btn-walk-cancel']) {
    const box = await page.locator(id).boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390, `${id} is inside the screen: ${JSON.stringify(box)}`);
  }
  await page.tap('#btn-walk-skip');
  await untilBlinks(page, 2);
  await page.tap('#btn-walk-cancel');
  await page.waitForSelector('#walk-end:not([hidden])');
  assert.equal(await page.textContent('#walk-result'), 'Обход отменён. Названо: 0, пропущено: 1');
  assert.deepEqual(await simLamps(), found);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a walk started on the laptop is a strip on the phone until it is opened there, and both can answer', async () => {
  const found = await simLamps();
  const laptop = await openWalk();
  const phone = await openPage(browser, sys.url + '/#units', PHONE, noteAnswers);
  await phone.waitForSelector('#dot.on');
  await laptop.click('#btn-walk-start');
  await untilBlinks(laptop, 1);
  await phone.waitForSelector('#job-strip:not([hidden])');
  assert.match(await phone.textContent('#job-strip-text'), / · 0 из 3 — начато на другом устройстве$/);
  assert.equal(await phone.isHidden('#walk-dlg'), true, 'no dialog to close on the phone');
  assert.equal(await laptop.isHidden('#job-strip'), true, 'the laptop has its dialog, no strip');
  const here = await phone.$eval('#btn-job-here', b => ({ right: b.getBoundingClientRect().right, text: b.scrollWidth, box: b.clientWidth }));
  assert.ok(here.right <= 390 && here.text <= here.box, `'Открыть здесь' is whole on the screen: ${JSON.stringify(here)}`);

  // The installer takes the walk to the phone and names the first lamp there.
  await phone.tap('#btn-job-here');
  await untilBlinks(phone, 1);
  assert.equal(await phone.isHidden('#job-strip'), true);
  await phone.fill('#walk-name', 'Прихожая');
  await phone.tap('#btn-walk-save');
  // The laptop follows and can still answer.
  await untilBlinks(laptop, 2);
  await untilBlinks(phone, 2);
  await laptop.click('#btn-walk-hidden');
  await untilBlinks(phone, 3);
  await phone.tap('#btn-walk-hidden');
  await phone.waitForSelector('#walk-end:not([hidden])');
  assert.equal(await phone.textContent('#walk-result'), 'Названо: 1, пропущено: 0, не видно: светильники 2, 3');
  await laptop.waitForSelector('#walk-end:not([hidden])');
  assert.equal((await sys.state()).units[0].name, 'Прихожая');
  assert.deepEqual(await simLamps(), found);
  assert.deepEqual(phone.errors, []);
  assert.deepEqual(laptop.errors, []);
  await phone.context().close();
  await laptop.context().close();
});

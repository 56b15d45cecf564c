// Commissioning a whole line by a modelled installer on a phone, from connect
// to the printed handover report. The timed simulator holds 64 lamps; the
// person re-addresses the bus (64 s, the addresses handed out in a shuffled
// order) and then builds the target installation: 8 rooms of 8 lamps named
// "Кабинет N — k", 9 groups (one per room and "Дежурный свет" over the first
// two lamps of every room) and 8 wall switches, one per room's group. The
// person (bench/person.mjs) taps, reads and types on the real page at 390×844
// with touch; where each physical lamp hangs is a hidden map that only the
// person's eyes (the simulator's state) use.
//   manual: the naming walk typing each name, the group matrix tapped cell by
//           cell, the switches named and bound by hand, the switch checklist,
//           the report.
//   plan:   the plan imported as the office's CSV, the walk placing each lamp
//           with a tap on its planned name, "Применить план", the switch
//           checklist it offers, the report.
// Per phase: taps (swipes among them, wall-switch presses apart) and
// keystrokes, also per lamp, the person's modelled time, the tool's own
// measured time, the bus time the simulator charged, and the whole (person +
// tool). Exit code 1 when the bus or the settings file differ from the target
// in any lamp name, membership, switch binding or switch name, or when the
// service's own check against the plan finds a deviation.
//   node bench/commission_bench.mjs manual|plan [reinit-seconds]   (after scripts/build.sh build; uses build/,
//   or the rux-dali and rux-dali-sim in RUX_BIN_DIR; reinit-seconds: how long the re-addressing takes, 64 by default)
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startSystem } from '../tests/e2e/harness.mjs';
import { Person, figureLines } from './person.mjs';

const ROOMS = 8;
const PER_ROOM = 8;
const LAMPS = ROOMS * PER_ROOM;
const NIGHT_GROUP = 8;           // "Дежурный свет": the first two lamps of every room
const SWITCH_PORTS = [0, 1, 2, 3, 4, 5, 6, 7];
// The re-addressing of a full line takes about a second a lamp.
const REINIT_S = Number(process.argv[3] || 64);
const SEED = 34;
const JOB_TIMEOUT_MS = 300000;

// A small seeded generator, so a run is the same installation every time.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function shuffled(list, rnd) {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(rnd() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// The installation as ordered: lamps (room, place, name, groups) and where each
// physical lamp of the simulator hangs; groups; switches.
function targetInstallation() {
  const rnd = random(SEED);
  const lamps = [];
  for (let r = 1; r <= ROOMS; r++) {
    for (let k = 1; k <= PER_ROOM; k++) {
      const groups = [r - 1, ...(k <= 2 ? [NIGHT_GROUP] : [])];
      lamps.push({ room: r, place: k, name: `Кабинет ${r} — ${k}`, groups });
    }
  }
  // The physical lamp behind each entry: hung in no order the bus knows.
  const physical = shuffled([...Array(LAMPS).keys()], rnd);
  lamps.forEach((l, i) => { l.lamp = physical[i]; });
  const groups = [];
  for (let r = 1; r <= ROOMS; r++) groups.push({ group: r - 1, name: `Кабинет ${r}` });
  groups.push({ group: NIGHT_GROUP, name: 'Дежурный свет' });
  const switches = SWITCH_PORTS.map((port, i) => ({ port, name: `У двери, кабинет ${i + 1}`, group: i }));
  const readdressTo = shuffled([...Array(LAMPS).keys()], rnd);
  return { lamps, groups, switches, readdressTo, byLamp: new Map(lamps.map(l => [l.lamp, l])) };
}

const mask = groups => groups.reduce((m, g) => m | (1 << g), 0);

// --- the person's steps, shared by every mode ---------------------------------

async function connect(person, sys) {
  const page = person.page;
  const [host, port] = sys.simAddr.split(':');
  await person.phase('подключение');
  await page.waitForSelector('#host');
  person.react();
  await person.fill('#host', host);
  await person.fill('#port', port);
  await person.tap('#btn-connect');
  await person.seeShown('#dot.on');
}

// The whole bus given fresh addresses: the confirmation word typed, the job awaited.
async function readdress(person) {
  await person.tap('#bus button:has-text("Переадресация…")');
  await person.seeShown('#reinit-dlg:not([hidden])');
  await person.tap('#reinit-word');
  await person.type('ПЕРЕАДРЕСАЦИЯ');
  await person.tap('#btn-reinit-go');
  await person.seeShown('#btn-job-close:not([hidden])', JOB_TIMEOUT_MS);
  await person.tap('#btn-job-close');
  // The service counts the bus afresh and asks every address: the walk needs that done.
  await person.see(async () => (await person.page.textContent('#units-count')).endsWith('на шине ' + LAMPS + ' светильника'),
    'the lamps counted after the re-addressing', JOB_TIMEOUT_MS);
}

async function showTab(person, tab) {
  await person.tap(`nav.tabs button[data-tab=${tab}]`);
  person.react();
}

// The naming walk: each lamp blinks, the person finds it, reads where it
// hangs and answers with answer(entry) once ready(page) says the prompt takes one.
async function walk(person, target, ready, answer) {
  const page = person.page;
  await person.phase('обход');
  await showTab(person, 'units');
  await person.tap('#btn-walk');
  await person.seeShown('#walk-start:not([hidden])');
  await person.tap('#btn-walk-start');
  for (;;) {
    const next = await person.waitFor(async () => {
      if (await page.isVisible('#walk-end')) return 'end';
      return /^Светильник \d+ мигает$/.test(await page.textContent('#walk-now')) && await ready(page) && 'lamp';
    }, 'the next lamp of the walk', JOB_TIMEOUT_MS);
    person.react();
    if (next === 'end') break;
    const shown = await page.textContent('#walk-now');
    const { lamp } = await person.blinking();
    const entry = target.byLamp.get(lamp);
    if (!entry) throw new Error(`lamp ${lamp} blinks and hangs nowhere`);
    await answer(entry);
    await walkMovedOn(person, shown);
  }
  await person.tap('#btn-walk-done');
}

// Without a plan the person types each name.
function walkTyping(person, target) {
  return walk(person, target, async page => !(await page.isDisabled('#walk-name')), async entry => {
    await person.type(entry.name);
    await person.press('Enter');
  });
}

// Waits until the walk has left the lamp whose prompt said shown.
function walkMovedOn(person, shown) {
  const page = person.page;
  return person.waitFor(async () => await page.isVisible('#walk-end') || (await page.textContent('#walk-now')) !== shown,
    'the walk to take the answer');
}

// The matrix by hand: row by row the person reads the lamp's name and taps its groups' cells, then writes.
async function matrixByHand(person, target) {
  const page = person.page;
  await person.phase('матрица');
  await showTab(person, 'matrix');
  await page.waitForSelector('#mx:not([hidden])');
  const byName = new Map(target.lamps.map(l => [l.name, l]));
  const rows = await page.locator('#mx .mx-names .rhead').count();
  for (let u = 0; u < rows; u++) {
    const head = page.locator(`#mx .mx-names .rhead:nth-child(${u + 1})`);
    if (!(await head.isVisible())) continue;
    const entry = byName.get((await head.locator('.name').textContent()).trim());
    if (!entry) continue;
    person.react();
    for (const g of entry.groups) {
      const cell = page.locator(`#mx .mx-row:nth-child(${u + 1}) .cell:nth-child(${g + 1})`);
      if (!(await uncovered(cell))) {
        await person.swipe();
        await bringOut(cell);
        if (!(await uncovered(cell))) throw new Error(`the cell of lamp ${u + 1} in group ${g + 1} cannot be brought out to tap`);
      }
      await person.tapHere(cell);
    }
  }
  person.react();
  await person.tap('#btn-apply');
  await person.seeShown('#btn-job-close:not([hidden])', JOB_TIMEOUT_MS);
  await person.tap('#btn-job-close');
}

// Whether the cell is on the screen and nothing covers its middle (the sticky
// names and heads, the bar with the write button): a tap there reaches it.
function uncovered(cell) {
  return cell.evaluate(c => {
    const r = c.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    return x > 0 && y > 0 && x < innerWidth && y < innerHeight && c.contains(document.elementFromPoint(x, y));
  });
}

// Scrolls the cell to the middle of the matrix's free part: below the group
// heads, above the write bar, right of the names column that sticks to the left.
function bringOut(cell) {
  return cell.evaluate(c => {
    c.scrollIntoView({ block: 'center', inline: 'nearest' });
    const frame = document.getElementById('mx-frame');
    const names = document.querySelector('#mx .mx-names').getBoundingClientRect();
    const f = frame.getBoundingClientRect(), r = c.getBoundingClientRect();
    frame.scrollLeft += (r.left + r.right) / 2 - (names.right + Math.min(f.right, innerWidth)) / 2;
  });
}

// Each switch named and bound to its room's group by hand.
async function switchesByHand(person, target) {
  await person.phase('выключатели');
  await showTab(person, 'switches');
  for (const sw of target.switches) {
    const row = `#sw-rows tr:nth-child(${sw.port + 1})`;
    await person.fill(`${row} input.name`, sw.name);
    await person.press('Enter');
    await person.choose(`${row} td[data-label="Чем управляет"] select`, '3');
    await person.choose(`${row} td[data-label="Объект"] select`, String(sw.group));
    await person.tap(`${row} button:has-text("Привязать")`);
    await person.see(async () => (await person.page.textContent(`${row} .cur`)).includes(`${sw.group + 1}`),
      `switch ${sw.port + 1} bound`);
  }
}

// The checklist, started with the button start: the person presses each
// switch it asks for and sees the room light up.
async function checkSwitches(person, target, start) {
  const page = person.page;
  await person.tap(start);
  const byPort = new Map(target.switches.map(s => [s.port, s]));
  let pressed = null;
  for (;;) {
    // The next switch asked for: the one just pressed is asked for until its press is taken.
    const next = await person.waitFor(async () => {
      if (await page.isVisible('#check-end')) return { end: true };
      const m = /^Нажмите выключатель (\d+)/.exec(await page.textContent('#check-now'));
      if (!m || await page.isDisabled('#btn-check-skip') || Number(m[1]) - 1 === pressed) return null;
      return { input: Number(m[1]) - 1 };
    }, 'the checklist to ask', JOB_TIMEOUT_MS);
    person.react();
    if (next.end) break;
    const asked = next.input;
    if (!byPort.has(asked)) throw new Error(`the checklist asks for switch ${asked + 1}, which the target does not hold`);
    const litBefore = new Set((await person.lit()).map(l => l.lamp));
    await person.pressSwitch(asked);
    pressed = asked;
    // The person looks up: the room's lamps change.
    const room = target.lamps.filter(l => l.groups.includes(byPort.get(asked).group)).map(l => l.lamp);
    await person.waitFor(async () => {
      const lit = new Set((await person.lit()).map(l => l.lamp));
      return room.every(l => lit.has(l) !== litBefore.has(l));
    }, `the lamps of switch ${asked + 1} to react`);
    person.react();
  }
  await person.tap('#btn-check-done');
}

// The plan as the office's spreadsheet saves it: ";"-separated, UTF-8 with a
// BOM, CRLF; the lamps, then the switches, then the group names.
function planCsv(target) {
  const rows = ['Помещение;Светильник;Группы;Примечание'];
  for (const l of target.lamps) rows.push(`Кабинет ${l.room};${l.name};${l.groups.map(g => g + 1).join(', ')};`);
  rows.push('', 'Вход;Выключатель;Цель');
  for (const sw of target.switches) rows.push(`${sw.port + 1};${sw.name};группа ${sw.group + 1}`);
  rows.push('', 'Группа;Название');
  for (const g of target.groups) rows.push(`${g.group + 1};${g.name}`);
  return Buffer.from('\uFEFF' + rows.join('\r\n') + '\r\n', 'utf8');
}

// The plan file taken from the phone's files, its preview read and kept.
async function importPlan(person, target) {
  const page = person.page;
  await person.phase('план');
  await showTab(person, 'plan');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), person.tap('#btn-plan-import')]);
  person.react();
  await person.tap('body'); // the file in the phone's file list
  await person.tool(() => chooser.setFiles({ name: 'план.csv', mimeType: 'text/csv', buffer: planCsv(target) }));
  await person.seeShown('#plan-preview');
  const refused = await page.locator('#plan-preview-lines li.bad').allTextContents();
  if (refused.length) throw new Error('the plan import refused lines: ' + refused.join('; '));
  await person.tap('#btn-plan-keep');
  await person.see(async () => (await person.sys.state()).plan?.lamps?.length === target.lamps.length, 'the plan kept');
}

// With a plan the person taps the blinking lamp's planned name.
async function walkPlacing(person, target) {
  const page = person.page;
  const ids = new Map((await person.sys.state()).plan.lamps.map(l => [l.name, l.id]));
  const ready = async () => (await page.locator('#walk-plan .plan-pick:not([disabled])').count()) > 0;
  await walk(person, target, ready, async entry => {
    const pick = page.locator(`#walk-plan .plan-pick[data-lamp="${ids.get(entry.name)}"]`);
    if (!(await uncovered(pick))) {
      await person.swipe();
      await pick.evaluate(b => b.scrollIntoView({ block: 'center' }));
    }
    await person.tapHere(pick);
  });
}

// "Применить план": the groups and the switches written, then the checklist it offers.
async function applyPlan(person, target) {
  await person.phase('применение');
  await showTab(person, 'plan');
  await person.tap('#btn-plan-apply');
  await person.seeShown('#btn-job-close:not([hidden])', JOB_TIMEOUT_MS);
  await person.tap('#btn-job-close');
  await person.seeShown('#plan-apply-end');
  await person.phase('выключатели');
  await checkSwitches(person, target, '#btn-plan-check');
}

// The handover report opened from the log tab and printed.
async function printReport(person) {
  await person.phase('отчёт');
  await showTab(person, 'log');
  const [report] = await Promise.all([
    person.page.context().waitForEvent('page'),
    person.tap('#btn-report'),
  ]);
  await person.seeShown('body[data-ready="yes"]', 60000, report);
  // The phone's share menu, then "Печать".
  await person.tap('body', report);
  await person.tap('body', report);
  await person.tool(() => report.pdf({ format: 'A4', printBackground: true }));
  person.react();
  await report.close();
}

// --- the check against the target ----------------------------------------------

// What differs between the target and the simulator (memberships, bindings) and the settings file (names).
async function deviations(sys, target) {
  const sim = await sys.control('state');
  const settings = JSON.parse(readFileSync(sys.config, 'utf8'));
  const dev = (settings.devices || {})[sys.simAddr] || {};
  const out = [];
  for (const l of target.lamps) {
    const u = sim.units.find(x => x.lamp === l.lamp);
    if (!u || !u.present) {
      out.push(`${l.name}: нет на шине`);
      continue;
    }
    const stored = (dev.lamps || {})[u.unit] || {};
    if ((stored.name || '') !== l.name) out.push(`${l.name}: адрес ${u.unit + 1} назван «${stored.name || ''}»`);
    if (u.groups !== mask(l.groups)) out.push(`${l.name}: группы ${u.groups} вместо ${mask(l.groups)}`);
  }
  const expectedPorts = new Map(target.switches.map(s => [s.port, s]));
  for (const p of sim.ports) {
    const sw = expectedPorts.get(p.port);
    const bound = p.mode === 9 ? `${p.object}:${p.channel}` : '';
    if (sw && bound !== `3:${sw.group}`) out.push(`вход ${p.port + 1}: привязан «${bound}» вместо группы ${sw.group + 1}`);
    if (!sw && bound) out.push(`вход ${p.port + 1}: лишняя привязка ${bound}`);
    const name = ((dev.switches || {})[p.port] || {}).name || '';
    if (sw && name !== sw.name) out.push(`вход ${p.port + 1}: назван «${name}» вместо «${sw.name}»`);
  }
  return out;
}

// The settings file is written a moment after a change: the deviations once
// there are none, or those still there after a few seconds.
async function settledDeviations(sys, target) {
  const end = Date.now() + 5000;
  for (;;) {
    const off = await deviations(sys, target);
    if (!off.length || Date.now() > end) return off;
    await new Promise(r => setTimeout(r, 100));
  }
}

// --- the run ------------------------------------------------------------------

const MODES = {
  async manual(person, sys, target) {
    await readdress(person);
    await walkTyping(person, target);
    await matrixByHand(person, target);
    await switchesByHand(person, target);
    await checkSwitches(person, target, '#btn-sw-check');
    await printReport(person);
  },
  async plan(person, sys, target) {
    await readdress(person);
    await importPlan(person, target);
    await walkPlacing(person, target);
    await applyPlan(person, target);
    await printReport(person);
  },
};

const mode = process.argv[2] || 'manual';
if (!MODES[mode]) {
  console.error(`usage: node bench/commission_bench.mjs ${Object.keys(MODES).join('|')}`);
  process.exit(2);
}
const target = targetInstallation();
const sys = await startSystem({
  connect: false,
  simArgs: ['-units', String(LAMPS), '-bus-up', '-bus-timing', '-reinit-time', REINIT_S + 's',
    '-seed', String(SEED), '-readdress-to', target.readdressTo.join(',')],
});
const browser = await launchBrowser();
let failed = false;
let person = null;
try {
  person = await Person.open(browser, sys);
  await connect(person, sys);
  await MODES[mode](person, sys, target);
  await person.endPhase();
  if (person.page.errors.length) throw new Error('page errors: ' + person.page.errors.join('; '));
  console.log(`${mode}: ${LAMPS} светильников, ${target.groups.length} групп, ${target.switches.length} выключателей; ` +
    `переадресация ${REINIT_S} с`);
  for (const line of figureLines(person.figures(), LAMPS)) console.log('  ' + line);
  const { total } = person.figures();
  console.log(`  из касаний прокруток к тому, что за краем экрана: ${total.swipes}; ` +
    `нажатий настенных выключателей: ${total.presses}`);
  const off = await settledDeviations(sys, target);
  // With a plan the service judges the line against it too; its deviations count as well.
  const check = (await sys.state()).plan_check;
  if (check) {
    console.log(`  сервис по плану: размещено ${check.placed}, группы верны ${check.groups_ok}, ` +
      `выключатели привязаны ${check.switches_bound}, проверены ${check.switches_checked}`);
    off.push(...check.deviations.map(d => 'по сервису: ' + d));
  }
  if (off.length) {
    failed = true;
    console.log(`расхождения с заданием: ${off.length}`);
    for (const d of off) console.log('  ' + d);
  } else {
    console.log('расхождений с заданием нет: имена, группы и привязки на шине и в файле настроек верны');
  }
} catch (e) {
  // Where the person stood when it went wrong: the screen as a picture.
  const shot = path.join(os.tmpdir(), 'commission_bench_failed.png');
  await person?.page.screenshot({ path: shot }).catch(() => {});
  const notices = await person?.page.textContent('#toasts').catch(() => '');
  e.message += ` (the screen then: ${shot}; its notices: "${notices}")`;
  throw e;
} finally {
  await browser.close();
  await sys.stop();
}
process.exit(failed ? 1 : 0);

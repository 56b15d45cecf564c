// The lamp finder over a 64-lamp line: the modelled installer of person.mjs
// on the 390×844 phone page against the timed simulator stands under each
// lamp in a shuffled order, answers from what that one lamp shows (the
// simulator's state, by its physical lamp), confirms the blink and names the
// lamp. Prints answers per lamp (mean, max), the tool and bus time from an
// answer to the next question on screen (median, 95th percentile), the
// person's time for the line, and whether every lamp was named right and
// put back as found; exits 1 when a lamp was named wrongly.
//   node bench/finder_bench.mjs [checks=1] [slip=0] [seed=1] [lamps=64]
// slip: the person answers wrongly one time in slip (0: never), drawn from seed.
import { launchBrowser, startSystem, storedLamps, until } from '../tests/e2e/harness.mjs';
import { Person, REACT_S, TAP_S } from './person.mjs';

const checks = Number(process.argv[2] ?? 1);
const slip = Number(process.argv[3] ?? 0);
const seed = Number(process.argv[4] ?? 1);
const lamps = Number(process.argv[5] ?? 64);

// A small seeded generator (mulberry32): the same seed, the same line and slips.
function random(s) {
  return () => {
    s = (s + 0x6D2B79F5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const rand = random(seed);
const slips = () => slip > 0 && rand() < 1 / slip;

// The prompt on screen that takes an answer, read at once as the eyes see it.
const shownAsk = page => page.evaluate(() => {
  const first = { lit: 'btn-find-lit', sure: 'btn-find-yes', name: 'btn-find-save' };
  for (const [ask, button] of Object.entries(first)) {
    if (!document.getElementById('find-ask-' + ask).hidden && !document.getElementById(button).disabled) return ask;
  }
  return null;
});

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const sys = await startSystem({ simArgs: ['-bus-up', '-bus-timing', '-units', String(lamps)], settings: storedLamps(lamps) });
// A building as the installer finds it: most lamps on, some dimmed, some off.
const found = [];
for (let u = 0; u < lamps; u++) found.push(u % 5 === 0 ? [254, 0] : u % 7 === 0 ? [120, 1] : [254, 1]);
await sys.controlLines(found.map(([level, on], u) => `unit ${u} ${level} ${on}`));
const browser = await launchBrowser();
const person = await Person.open(browser, sys, '/#units');
const page = person.page;
const lampOf = async unit => (await person.simState()).units[unit].lamp;

const order = [...Array(lamps).keys()];
for (let i = order.length - 1; i > 0; i--) {
  const j = Math.floor(rand() * (i + 1));
  [order[i], order[j]] = [order[j], order[i]];
}

await person.phase('поиск');
await person.tap('#btn-find');
await person.react();
await person.choose('#find-checks', String(checks));
await person.tap('#btn-find-start');

const perLamp = [];
const waits = [];  // ms from an answer's tap to the next prompt on screen
let wrongAnswers = 0;
let answered = null;  // when the last answer was tapped
const nextPrompt = async () => {
  const ask = await person.see(() => shownAsk(page), 'the finder to ask', 120000);
  if (answered !== null) waits.push(performance.now() - answered);
  return ask;
};
const answer = async button => {
  answered = performance.now();
  await person.tap(button);
};

for (const under of order) {
  const mine = await lampOf(under);
  let answers = 0;
  for (;;) {
    const ask = await nextPrompt();
    if (ask === 'name') {
      // Taking the blinking lamp for one's own, or not, can go wrong too.
      const wrong = slips();
      wrongAnswers += wrong;
      if (((await person.blinking()).lamp !== mine) !== wrong) {
        await answer('#btn-find-not');
        answers++;
        continue;
      }
      await person.fill('#find-name', 'Место ' + (under + 1));
      // The save's wait counts too: the named lamp goes back and the next question is set up.
      await answer('#btn-find-save');
      break;
    }
    const wrong = slips();
    wrongAnswers += wrong;
    answers++;
    if (ask === 'lit') {
      const units = (await person.simState()).units;
      const lit = units[under].on && units[under].level > 0;
      await answer(lit !== wrong ? '#btn-find-lit' : '#btn-find-dark');
    } else {
      const yes = ((await person.blinking()).lamp === mine) !== wrong;
      await answer(yes ? '#btn-find-yes' : '#btn-find-no');
    }
  }
  perLamp.push(answers);
}
await person.seeShown('#find-end', 120000);
await person.endPhase();

const state = await sys.state();
const misnamed = order.filter(u => state.units[u].name !== 'Место ' + (u + 1));
const units = (await person.simState()).units;
const notBack = found.map(([level, on], u) => (units[u].level === level && units[u].on === !!on ? -1 : u)).filter(u => u >= 0);
const { total } = person.figures();
const sum = perLamp.reduce((a, b) => a + b, 0);
const mean = sum / perLamp.length;
const min = s => (s / 60).toFixed(1);

console.log(`Поиск светильника: ${lamps} светильников, контрольных вопросов ${checks}, ` +
  (slip ? `ошибка в ответе 1 из ${slip} (seed ${seed}, ошибок ${wrongAnswers})` : 'без ошибок'));
console.log(`ответов на светильник: среднее ${mean.toFixed(2)}, наибольшее ${Math.max(...perLamp)}`);
console.log(`сервис и шина от ответа до следующего вопроса: медиана ${(quantile(waits, 0.5) / 1000).toFixed(2)} с, ` +
  `95% ${(quantile(waits, 0.95) / 1000).toFixed(2)} с, наибольшее ${(Math.max(...waits) / 1000).toFixed(2)} с`);
console.log(`время человека на линию: ${min(total.personS)} мин по модели person.mjs (${REACT_S} с прочесть, ${TAP_S} с коснуться), ` +
  `${min(sum * 2)} мин по 2 с на ответ; с ожиданием сервиса ${min(total.wallS)} мин`);
console.log(`названы неверно: ${misnamed.length ? misnamed.map(u => u + 1).join(', ') : 'ни один'}; ` +
  `не вернулись как были: ${notBack.length ? notBack.map(u => u + 1).join(', ') : 'ни один'}`);
await browser.close();
await sys.stop();
process.exit(misnamed.length || notBack.length ? 1 : 0);

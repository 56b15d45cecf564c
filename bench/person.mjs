// A modelled installer on the phone page: the real page in headless Chromium
// at 390×844 with touch, driven as a person would, and three clocks kept apart.
//   person: modelled, added up and never slept: TAP_S a tap, REACT_S to read
//           anything new on the screen, CHARS_PER_S typing;
//   tool:   real time the page and the service took, measured around every
//           action and wait (the person's own looking at the lamps is left out);
//   bus:    the time the timed simulator charged on its DALI line (its "bus-time").
// The person's eyes are the simulator's state: which lamp is lit or blinking,
// and, by the simulator's "lamp" of an address, which physical lamp that is.
// Figures go by phase: start one with phase(name) and read them with figures().
import { PHONE, openPage, until } from '../tests/e2e/harness.mjs';

export const TAP_S = 1;
export const REACT_S = 2;
export const CHARS_PER_S = 5;
// A key that is not a character (Enter, Backspace) takes as long as one.
const KEY_S = 1 / CHARS_PER_S;
// How often the eyes look at the lamps, and for how long a blink is looked for.
const LOOK_MS = 50;
const BLINK_LOOK_MS = 5000;

function newPhase(name) {
  return { name, taps: 0, swipes: 0, keys: 0, presses: 0, personS: 0, toolMs: 0, busMs: 0 };
}

export class Person {
  // page: a page opened on a phone (see open); sys: what startSystem gave.
  constructor(page, sys) {
    this.page = page;
    this.sys = sys;
    this.phases = [];
    this.current = null;
    this.busMarkMs = 0;
  }

  // The phone page of sys in a fresh context of browser, at path (e.g. '/#units').
  static async open(browser, sys, path = '/') {
    return new Person(await openPage(browser, sys.url + path, PHONE), sys);
  }

  // Ends the running phase and starts the next; figures from now on count to it.
  async phase(name) {
    await this.endPhase();
    this.current = newPhase(name);
    this.phases.push(this.current);
    this.busMarkMs = await this.busMs();
  }

  async endPhase() {
    if (!this.current) return;
    this.current.busMs += (await this.busMs()) - this.busMarkMs;
    this.current = null;
  }

  // Per phase and in all: taps (swipes among them), keys, wall-switch presses, and seconds of the
  // person, the tool, the bus, and the whole (person + tool).
  figures() {
    const rows = this.phases.map(p => ({
      name: p.name, taps: p.taps, swipes: p.swipes, keys: p.keys, presses: p.presses,
      personS: p.personS, toolS: p.toolMs / 1000, busS: p.busMs / 1000, wallS: p.personS + p.toolMs / 1000,
    }));
    const total = { name: 'всего', taps: 0, swipes: 0, keys: 0, presses: 0, personS: 0, toolS: 0, busS: 0, wallS: 0 };
    for (const r of rows) for (const k of Object.keys(total)) if (k !== 'name') total[k] += r[k];
    return { phases: rows, total };
  }

  // --- the person's own time -------------------------------------------------

  // Reading something new on the screen (or in the room).
  react() {
    this.phaseNow().personS += REACT_S;
  }

  // --- the person's hands ----------------------------------------------------

  // Taps what target names (a selector or a locator) once it can be tapped;
  // page: another page of the person's, such as the report's.
  async tap(target, page = this.page) {
    this.count('taps', TAP_S);
    await this.tool(() => this.locate(target, page).tap());
  }

  // Taps the middle of target where it is on the screen now, without scrolling
  // to it, for what the person brought into view with a swipe.
  async tapHere(target) {
    this.count('taps', TAP_S);
    const box = await this.locate(target).boundingBox();
    if (!box) throw new Error('nothing on the screen to tap');
    await this.tool(() => this.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2));
  }

  // A swipe that scrolls the screen on to what the person looks for; counts as a tap.
  swipe() {
    this.count('taps', TAP_S);
    this.phaseNow().swipes++;
  }

  // Picks value in a select: a tap opens the phone's list, a tap picks, after reading the list.
  async choose(target, value) {
    this.count('taps', TAP_S);
    this.react();
    this.count('taps', TAP_S);
    await this.tool(() => this.locate(target).selectOption({ value }));
  }

  // Presses the wall switch on input (0-based): the person's hand, not the page.
  async pressSwitch(input) {
    this.count('presses', TAP_S);
    await this.sys.control('press ' + input);
  }

  // Types text into the focused field, a keystroke a character.
  async type(text) {
    const n = [...text].length;
    this.count('keys', n / CHARS_PER_S, n);
    await this.tool(() => this.page.keyboard.type(text));
  }

  // One key that is not a character, such as Enter.
  async press(key) {
    this.count('keys', KEY_S);
    await this.tool(() => this.page.keyboard.press(key));
  }

  // Taps a text field, empties what it holds and types text.
  async fill(target, text) {
    await this.tap(target);
    const locator = this.locate(target);
    if ((await locator.inputValue()).length) {
      // A long press and "select all" on a phone, then the new text replaces it.
      this.count('taps', TAP_S);
      await this.tool(() => locator.selectText());
    }
    await this.type(text);
  }

  // --- waiting for the tool --------------------------------------------------

  // Waits, on the tool's time, until fn gives something; the person then reads it.
  async see(fn, what, timeoutMs = 60000) {
    const v = await this.waitFor(fn, what, timeoutMs);
    this.react();
    return v;
  }

  // Waits until fn gives something without the person reading anything new.
  async waitFor(fn, what, timeoutMs = 60000) {
    return this.tool(() => until(fn, what, timeoutMs));
  }

  // Waits for a selector to be visible (on page), then reads the screen.
  async seeShown(selector, timeoutMs = 60000, page = this.page) {
    await this.tool(() => page.waitForSelector(selector, { state: 'visible', timeout: timeoutMs }));
    this.react();
  }

  // Runs fn on the tool's clock.
  async tool(fn) {
    const p = this.phaseNow();
    const t0 = performance.now();
    try {
      return await fn();
    } finally {
      p.toolMs += performance.now() - t0;
    }
  }

  // --- the person's eyes: the simulator --------------------------------------

  // The simulator's state (its "state" line); takes none of the tool's time.
  simState() {
    return this.sys.control('state');
  }

  // The addresses whose lamp gives light now, each with its physical lamp.
  async lit() {
    return (await this.simState()).units.filter(u => u.present && u.on && u.level > 0)
      .map(u => ({ unit: u.unit, lamp: u.lamp }));
  }

  // The lamp that blinks: the one seen to go on or off twice while the person
  // looks (a lamp switched only once, such as one another step puts out, does
  // not count). Gives its address and its physical lamp.
  async blinking() {
    const changes = new Map();
    let last = null;
    const end = Date.now() + BLINK_LOOK_MS;
    while (Date.now() < end) {
      const units = (await this.simState()).units;
      if (last) {
        for (const u of units) {
          if (u.on === last[u.unit].on) continue;
          const n = (changes.get(u.unit) || 0) + 1;
          if (n >= 2) return { unit: u.unit, lamp: u.lamp };
          changes.set(u.unit, n);
        }
      }
      last = units;
      await new Promise(r => setTimeout(r, LOOK_MS));
    }
    throw new Error('no lamp was seen blinking');
  }

  busMs() {
    return this.sys.control('bus-time').then(b => b.charged_ms);
  }

  phaseNow() {
    if (!this.current) throw new Error('the person does something outside a phase');
    return this.current;
  }

  // n more of what (taps, keys, presses), taking the person seconds.
  count(what, seconds, n = 1) {
    const p = this.phaseNow();
    p[what] += n;
    p.personS += seconds;
  }

  locate(target, page = this.page) {
    return typeof target === 'string' ? page.locator(target) : target;
  }
}

// The figures as a table of lines, per phase and in all, counts also per lamp of lamps.
export function figureLines({ phases, total }, lamps) {
  const min = s => (s / 60).toFixed(1);
  const per = n => (n / lamps).toFixed(2);
  const cols = [[12, 'фаза'], [6, 'касан'], [7, 'на св.'], [7, 'клавиш'], [7, 'на св.'], [8, 'человек'],
    [7, 'сервис'], [6, 'шина'], [7, 'всего']];
  const line = cells => cells.map((c, i) => (i ? String(c).padStart(cols[i][0]) : String(c).padEnd(cols[i][0]))).join(' ');
  const row = r => line([r.name, r.taps, per(r.taps), r.keys, per(r.keys), min(r.personS), min(r.toolS), min(r.busS), min(r.wallS)]);
  return [line(cols.map(c => c[1])) + '   (время в минутах; на св.: на светильник, их ' + lamps + ')', ...phases.map(row), row(total)];
}

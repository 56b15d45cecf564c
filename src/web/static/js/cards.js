// Controls shared by the unit and group cards (and the presence dot of the matrix).
import { kMaxLevel } from 'sqi';
import { el, focused, setProp } from './dom.js';
import { S } from './state.js';

const SLIDER_DELAY_MS = 220;

const pct = v => Math.round(v / kMaxLevel * 100);

// The raw level stays in the tooltip: level and percentage together do not fit a card.
// An unknown level is drawn as such until something is read or commanded.
function setLevel(label, v, known = true, on = false) {
  setProp(label, 'textContent', known ? pct(v) + '%' : on ? 'вкл' : '?');
  setProp(label, 'title', known ? 'уровень DALI ' + v + ' из ' + kMaxLevel : 'состояние не известно — прочитайте его или задайте');
}

// send(on) posts the change; a failed post puts the box back.
export function powerSwitch(send) {
  const box = el('input', { type: 'checkbox' });
  box.addEventListener('change', async () => {
    if (!(await send(box.checked)) && S) box.checked = !box.checked;
  });
  return {
    el: el('label', { className: 'toggle' }, box, el('span')),
    // st: a shownState.
    set: st => {
      if (focused(box)) return;
      setProp(box, 'checked', st.known && st.on);
      setProp(box, 'indeterminate', !st.known);
    },
  };
}

// One request per drag: the value goes out SLIDER_DELAY_MS after the last
// movement; a refused one shows the server's state again (serverState gives
// its shownState).
export function levelSlider(send, serverState) {
  const input = el('input', { type: 'range', min: 0, max: kMaxLevel, value: 0 });
  const label = el('span', { className: 'lvl mono' });
  let timer = 0;
  setLevel(label, 0);
  const show = st => {
    setProp(input, 'value', String(st.levelKnown ? st.level : 0));
    input.classList.toggle('unknown', !st.known);
    setLevel(label, st.level, st.levelKnown, st.on);
  };
  input.addEventListener('input', () => {
    setLevel(label, Number(input.value));
    clearTimeout(timer);
    timer = setTimeout(async () => {
      timer = 0;
      if (!(await send(Number(input.value))) && S) show(serverState());
    }, SLIDER_DELAY_MS);
  });
  return {
    input, label,
    // st: a shownState.
    set(st) {
      if (timer || focused(input)) return;
      show(st);
    },
  };
}

// What a card shows of a lamp or a group: on, level and whether each is
// known, from what was last commanded, else from what the bus reported, else
// (for a group) from its lamps when they agree. An off lamp's slider stands
// at 0: its stored level comes back when it is switched on.
const readBack = r => (r.real_known && !r.real_silent && !r.real_mixed && r.real_level !== 255
  ? { on: r.real_on, level: r.real_level } : null);

function agreed(members) {
  const states = members.map(u => shownState(u));
  if (!states.length || states.some(st => !st.known)) return null;
  const on = states.some(st => st.on), levels = new Set(states.filter(st => st.on).map(st => st.level));
  return { on, level: levels.size === 1 ? [...levels][0] : 0 };
}

export function shownState(r, members = []) {
  const read = readBack(r), fromLamps = members.length ? agreed(members) : null;
  let on, level;
  if (r.state_known) {
    on = r.on;
    level = r.level > 0 ? r.level : read?.on ? read.level : fromLamps?.on ? fromLamps.level : 0;
  } else if (read || fromLamps) {
    ({ on, level } = read || fromLamps);
  } else {
    return { known: false, on: false, level: 0, levelKnown: false };
  }
  if (!on) return { known: true, on: false, level: 0, levelKnown: true };
  return { known: true, on: true, level, levelKnown: level > 0 };
}

export const presence = u => (u.present ? 'on' : u.scanned ? 'off' : '');

export function levelText(real) {
  return real === 255 ? 'уровень не задан' : pct(Math.min(real, kMaxLevel)) + '% (' + real + ')';
}

export function showBusLine(line, text, tone) {
  setProp(line, 'hidden', false);
  setProp(line, 'className', 'busline ' + tone);
  setProp(line, 'textContent', text);
}

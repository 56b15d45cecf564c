// Controls shared by the unit and group cards (and the presence dot of the matrix).
import { el, focused, setProp } from './dom.js';
import { MAXLVL, S } from './state.js';

const SLIDER_DELAY_MS = 220;

const pct = v => Math.round(v / MAXLVL * 100);

// The raw level stays in the tooltip: level and percentage together do not fit a card.
function setLevel(label, v) {
  setProp(label, 'textContent', pct(v) + '%');
  setProp(label, 'title', 'уровень DALI ' + v + ' из ' + MAXLVL);
}

// send(on) posts the change; a failed post puts the box back.
export function powerSwitch(send) {
  const box = el('input', { type: 'checkbox' });
  box.addEventListener('change', async () => {
    if (!(await send(box.checked)) && S) box.checked = !box.checked;
  });
  return {
    el: el('label', { className: 'toggle' }, box, el('span')),
    set: on => {
      if (!focused(box)) setProp(box, 'checked', !!on);
    },
  };
}

// One request per drag: the value goes out SLIDER_DELAY_MS after the last
// movement; a refused one shows the server's level again.
export function levelSlider(send, serverLevel) {
  const input = el('input', { type: 'range', min: 0, max: MAXLVL, value: 0 });
  const label = el('span', { className: 'lvl mono' });
  let timer = 0;
  setLevel(label, 0);
  const show = v => {
    setProp(input, 'value', String(v));
    setLevel(label, v);
  };
  input.addEventListener('input', () => {
    setLevel(label, Number(input.value));
    clearTimeout(timer);
    timer = setTimeout(async () => {
      timer = 0;
      if (!(await send(Number(input.value))) && S) show(serverLevel());
    }, SLIDER_DELAY_MS);
  });
  return {
    input, label,
    set(v) {
      if (timer || focused(input)) return;
      show(v);
    },
  };
}

export const presence = u => (u.present ? 'on' : u.scanned ? 'off' : '');

export function levelText(real) {
  return real === 255 ? 'уровень не задан' : pct(Math.min(real, MAXLVL)) + '% (' + real + ')';
}

export function showBusLine(line, text, tone) {
  setProp(line, 'hidden', false);
  setProp(line, 'className', 'busline ' + tone);
  setProp(line, 'textContent', text);
}

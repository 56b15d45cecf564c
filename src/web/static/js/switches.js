// The switches tab: one row per input of the controller, bound to a lamp, a
// group or an output channel; input 16 is the bus's receive line and stays out.
import { kDaliInput, kGroups, kInputs, kObjGroup, kObjPwm, kObjTriac, kObjUnit, kUnits } from 'sqi';
import { api } from './api.js';
import { $, el, focused, sendText, setField, setProp } from './dom.js';
import { startJob } from './own-jobs.js';
import { S, isLamp, lampsAnswered, lampsOf, toDraw } from './state.js';
import { checkable, checkText } from './switch-check.js';
import { drawnWhenShown } from './tabs.js';

const OBJECTS = [[kObjUnit, 'светильник DALI'], [kObjGroup, 'группа DALI'], [kObjTriac, 'диммер TRIAC'], [kObjPwm, 'ШИМ']];
const swRows = [];

// [value, text] of each target; snap: the snapshot whose names the entries
// carry, or null for numbers alone. Lamps are the bus's once any answered,
// and the one the input is bound to.
function targetsOf(obj, snap, bound) {
  const named = (list, i) => [i, list && list[i] && list[i].name ? (i + 1) + ' — ' + list[i].name : String(i + 1)];
  const all = n => Array.from({ length: n }, (_, i) => i);
  if (obj === kObjUnit) {
    const lamps = snap && lampsAnswered(snap) ? snap.units.filter(u => isLamp(u, snap) || u.index === bound).map(u => u.index) : all(kUnits);
    return lamps.map(i => named(snap && snap.units, i));
  }
  if (obj === kObjGroup) return all(kGroups).map(i => named(snap && snap.groups, i));
  return all(5).map(i => [i, 'канал ' + (i + 1) + (obj === kObjPwm && i === 0 ? ' (занят линией TX DALI)' : '')]);
}

// The names the target lists show, as one key: the lists are relabelled when it changes.
let labelled = '';
const namesKey = snap => [...snap.units, ...snap.groups].map(x => x.name || '').join('\u0001');

function relabelTargets(snap) {
  const key = namesKey(snap);
  if (key === labelled) return;
  labelled = key;
  for (const row of swRows) {
    const texts = new Map(targetsOf(Number(row.obj.value), snap, boundLamp(row, snap)).map(([v, t]) => [String(v), t]));
    for (const o of row.tgt.options) if (texts.has(o.value)) setProp(o, 'textContent', texts.get(o.value));
  }
}

// A switch on a lamp that a re-addressing moved and no remap placed again.
function movedText(sw, snap) {
  const lamp = ((snap.readdress && snap.readdress.lamps) || []).find(l => l.old === sw.bound_before);
  return 'был на светильнике ' + (sw.bound_before + 1) + (lamp && lamp.name ? ' «' + lamp.name + '»' : '') +
    ' — после переадресации он не размещён: привяжите заново или снимите';
}

// The lamp the row's input is bound to, or -1.
function boundLamp(row, snap) {
  const sw = snap && snap.switches[row.port];
  return sw && sw.bound && sw.ctrl_obj === kObjUnit ? sw.ctrl_ch : -1;
}

function fillTargets(row, snap = S) {
  const prev = row.tgt.value;
  const targets = targetsOf(Number(row.obj.value), snap, boundLamp(row, snap));
  row.tgt.replaceChildren(...targets.map(([v, t]) => el('option', { value: String(v), textContent: t })));
  if (prev !== '' && targets.some(([v]) => String(v) === prev)) row.tgt.value = prev;
}

function buildSwitchRow(p) {
  const reserved = p === kDaliInput;
  const name = el('input', {
    type: 'text', className: 'name', placeholder: 'Выключатель ' + (p + 1), spellcheck: false, autocomplete: 'off',
    onchange: () => sendText(name, text => api(`/api/switch/${p}/name`, { name: text }), () => S.switches[p].name),
  });
  const row = {
    port: p,
    name,
    mode: el('span', { className: 'tag', textContent: '—' }),
    obj: el('select', { disabled: reserved }, ...OBJECTS.map(([v, t]) => el('option', { value: String(v), textContent: t }))),
    tgt: el('select', { disabled: reserved }),
    cur: el('span', { className: 'cur', textContent: reserved ? 'линия RX шины DALI — вход занят' : '—' }),
    check: el('span', { className: 'check' }),
    unbind: el('button', {
      className: 'small', textContent: 'Снять', title: 'вернуть вход в обычный дискретный режим', disabled: true,
      onclick: () => api(`/api/switch/${p}/unbind`),
    }),
  };
  const bind = el('button', {
    className: 'small primary', textContent: 'Привязать', disabled: reserved,
    onclick: () => api(`/api/switch/${p}/bind`, { ctrl_obj: Number(row.obj.value), ctrl_ch: Number(row.tgt.value) }),
  });
  row.obj.addEventListener('change', () => fillTargets(row));
  // The lists start as a table built before any snapshot has them: numbers only.
  fillTargets(row, null);
  const cell = (label, ...kids) => {
    const td = el('td', null, ...kids);
    td.dataset.label = label;
    return td;
  };
  row.tr = el('tr', { className: reserved ? 'reserved' : '' },
    cell('Вход', el('span', { className: 'mono', textContent: String(p + 1) })),
    cell('Название', name),
    cell('Режим', row.mode),
    cell('Чем управляет', row.obj),
    cell('Объект', row.tgt),
    cell('', el('span', { className: 'btns' }, bind, row.unbind)),
    cell('Сейчас в контроллере', row.cur),
    cell('Проверка', row.check));
  return row;
}

// The lamp lists follow the bus's lamps, refilled only when those change.
let lampsKey = null;
function refillLampLists() {
  const key = lampsAnswered() ? lampsOf().map(u => u.index + ':' + u.name).join() : '';
  if (key === lampsKey) return;
  lampsKey = key;
  for (const row of swRows) if (Number(row.obj.value) === kObjUnit && !focused(row.tgt)) fillTargets(row);
}

function drawSwitches(changes) {
  if (!S) return;
  refillLampLists();
  relabelTargets(S);
  const onlyBound = $('sw-bound').checked;
  for (const p of toDraw(changes, 'switches', kInputs)) {
    const sw = S.switches[p], row = swRows[p];
    setProp(row.tr, 'hidden', onlyBound && !sw.bound);
    setField(row.name, sw.name);
    if (p === kDaliInput) continue;
    setProp(row.mode, 'textContent', sw.mode_known ? sw.mode_name : '—');
    row.mode.classList.toggle('bound', sw.bound);
    const moved = sw.bound_before !== undefined;
    setProp(row.cur, 'textContent', moved ? movedText(sw, S) :
      sw.bound ? sw.target || '' : sw.mode_known ? 'не привязан' : '—');
    row.cur.classList.toggle('ok', sw.bound && !moved);
    row.cur.classList.toggle('moved', moved);
    setProp(row.unbind, 'disabled', !sw.bound && !moved);
    setProp(row.check, 'textContent', checkable(sw) ? checkText(sw) : '');
    setProp(row.check, 'className', 'check ' + (sw.check || ''));
    const known = OBJECTS.some(([v]) => v === sw.ctrl_obj);
    if (sw.bound && known && !focused(row.obj) && !focused(row.tgt)) {
      if (row.obj.value !== String(sw.ctrl_obj)) {
        row.obj.value = String(sw.ctrl_obj);
        fillTargets(row);
      }
      setProp(row.tgt, 'value', String(sw.ctrl_ch));
    }
  }
}

// changes: what the last snapshot changed (from keepSnapshot), or null to draw every row.
export const renderSwitches = drawnWhenShown('switches', drawSwitches, buildSwitches);

function buildSwitches() {
  for (let p = 0; p < kInputs; p++) swRows.push(buildSwitchRow(p));
  $('sw-rows').append(...swRows.map(r => r.tr));
  $('sw-bound').addEventListener('change', () => drawSwitches(null));
  $('btn-sw-scan').addEventListener('click', () => startJob('/api/switches/scan'));
}

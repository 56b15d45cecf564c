// The units tab: one card per DALI unit, with its groups, switch, level and bus answer.
import { api } from './api.js';
import { levelSlider, levelText, powerSwitch, presence, showBusLine, shownState } from './cards.js';
import { $, el, sendText, setField, setProp } from './dom.js';
import { presentFilter, tickOnceAnswered } from './filters.js';
import { startJob } from './own-jobs.js';
import { notePlaced, unplacedLamps } from './plan-picks.js';
import { GROUPS, MAXLVL, S, UNITS, driftText, lampList, lampsOf, missingLamps, toDraw } from './state.js';
import { drawnWhenShown } from './tabs.js';
import { LAMPS, counted } from './words.js';

const unitCards = [];
let groupNames = [];  // the group names the chips were drawn with

// A name typed or chosen on a card that is a planned lamp not placed yet places it there.
async function nameUnit(i, text) {
  const lamp = unplacedLamps(S).find(l => l.name === text.trim());
  if (!lamp) return api(`/api/unit/${i}/name`, { name: text, note: '' });
  const placed = await api('/api/plan/place', { lamp: lamp.id, unit: i });
  if (placed) notePlaced(lamp);
  return placed;
}

function buildUnitCard(i) {
  const name = el('input', {
    type: 'text', className: 'name', placeholder: 'Светильник ' + (i + 1), spellcheck: false, autocomplete: 'off',
    onchange: () => sendText(name, text => nameUnit(i, text), () => S.units[i].name),
  });
  name.setAttribute('list', 'plan-names');
  const c = {
    name,
    plate: el('span', { className: 'plate mono', textContent: String(i + 1) }),
    dot: el('span', { className: 'dot', title: 'ответил ли светильник при опросе шины' }),
    chips: el('div', { className: 'chips' }),
    chipKey: null,
    power: powerSwitch(on => api(`/api/unit/${i}/power`, { on })),
    slider: levelSlider(level => api(`/api/unit/${i}/level`, { level }), () => shownState(S.units[i])),
    bus: el('div', { className: 'busline', hidden: true }),
    drift: el('div', { className: 'busline', hidden: true }),
    restore: el('button', {
      className: 'small', textContent: 'Вернуть группы', hidden: true,
      title: 'записать группы этого светильника по схеме сдачи, с проверкой',
      onclick: () => startJob(`/api/unit/${i}/restore`),
    }),
    err: el('div', { className: 'err', hidden: true }),
  };
  c.card = el('div', { className: 'card' },
    el('div', { className: 'head' }, c.plate, name, c.dot),
    c.chips,
    el('div', { className: 'ctl' }, c.power.el, c.slider.input, c.slider.label),
    c.bus,
    c.drift,
    el('div', { className: 'btns' },
      el('button', {
        className: 'small', textContent: 'Мигнуть', title: 'трижды мигнуть светильником, чтобы найти его глазами',
        onclick: () => api(`/api/unit/${i}/identify`),
      }),
      el('button', {
        className: 'small', textContent: 'Прочитать', title: 'прочитать состояние и группы этого светильника',
        onclick: () => api(`/api/unit/${i}/read`),
      }),
      c.restore),
    c.err);
  return c;
}

function chipsOf(u) {
  if (!u.groups_known) return [['dim', 'группы не читались']];
  if (!u.groups) return [['dim', 'без групп']];
  const chips = [];
  for (let g = 0; g < GROUPS; g++) {
    if (!(u.groups & (1 << g))) continue;
    const gname = S.groups[g].name;
    chips.push(['', gname ? (g + 1) + ' · ' + gname : 'группа ' + (g + 1)]);
  }
  return chips;
}

function renderChips(c, u) {
  const chips = chipsOf(u);
  const key = JSON.stringify(chips);
  if (key === c.chipKey) return;
  c.chipKey = key;
  c.chips.replaceChildren(...chips.map(([tone, text]) => el('span', { className: 'chip ' + tone, textContent: text })));
}

function renderUnitBus(line, u) {
  if (!u.real_known) {
    if (u.state_known) setProp(line, 'hidden', true);
    else showBusLine(line, 'состояние не известно — нажмите «Прочитать»', 'unknown');
    return;
  }
  if (u.real_silent) {
    showBusLine(line, 'по шине не отвечает', 'bad');
    return;
  }
  let text = 'по шине: ' + (u.real_on ? 'горит' : 'не горит') + ', ' + levelText(u.real_level);
  let tone = u.real_on ? 'ok' : '';
  // A lamp commanded off that reads off matches, whatever arc level it keeps for the next switch-on.
  const wanted = shownState({ ...u, real_known: false });
  if (u.state_known && u.real_level !== 255 && (wanted.on !== u.real_on ||
      (wanted.on && wanted.levelKnown && Math.abs(u.real_level - wanted.level) > 2))) {
    tone = 'warn';
    text += ' — задавали ' + (wanted.on ? (wanted.levelKnown ? levelText(wanted.level) : 'включить') : 'погасить');
  }
  showBusLine(line, text, tone);
}

function cardVisible(u, i) {
  const onlyPresent = $('units-present').checked;
  const q = $('units-search').value.trim().toLowerCase();
  return !(onlyPresent && !u.present) && !(q && !((i + 1) + ' ' + u.name).toLowerCase().includes(q));
}

function drawUnitCard(i) {
  const u = S.units[i], c = unitCards[i];
  setProp(c.card, 'hidden', !cardVisible(u, i));
  setField(c.name, u.name);
  const st = shownState(u);
  c.card.classList.toggle('lit', st.on);
  c.card.classList.toggle('unknown', !st.known);
  c.card.classList.toggle('faded', u.scanned && !u.present);
  setProp(c.dot, 'className', 'dot ' + presence(u));
  c.power.set(st);
  c.slider.set(st);
  renderChips(c, u);
  renderUnitBus(c.bus, u);
  if (u.drift) showBusLine(c.drift, driftText(u), u.drift === 'silent' ? 'bad' : 'warn');
  else setProp(c.drift, 'hidden', true);
  setProp(c.restore, 'hidden', u.drift !== 'groups');
  setProp(c.err, 'hidden', !u.error);
  setProp(c.err, 'textContent', u.error || '');
}

// The cards of the changed units; a renamed group changes the chips of every card.
function drawUnits(changes) {
  if (!S) return;
  const ticked = tickOnceAnswered($('units-present'));
  const all = ticked || !changes || changes.groups.some(g => S.groups[g].name !== groupNames[g]);
  groupNames = S.groups.map(gr => gr.name);
  for (const i of toDraw(all ? null : changes, 'units', UNITS)) drawUnitCard(i);
  const shown = unitCards.filter(c => !c.card.hidden).length;
  setProp($('units-count'), 'textContent', 'показано ' + shown + ' из ' + UNITS + ' адресов · на шине ' + counted(lampsOf().length, LAMPS));
  renderMissing($('units-missing'));
}

// The lamps of the baseline that do not answer, named, whatever the filters hide.
export function renderMissing(badge) {
  const missing = missingLamps();
  setProp(badge, 'hidden', !missing.length);
  setProp(badge, 'textContent', missing.length ? 'не отвечают: ' + missing.length + ' — ' + lampList(missing) : '');
}

// changes: what the last snapshot changed (from keepSnapshot), or null to draw every card.
export const renderUnits = drawnWhenShown('units', drawUnits, buildUnits);

function buildUnits() {
  for (let i = 0; i < UNITS; i++) unitCards.push(buildUnitCard(i));
  $('unit-cards').append(...unitCards.map(c => c.card));
  $('btn-refresh').addEventListener('click', () => startJob('/api/refresh'));
  $('btn-all-on').addEventListener('click', () => startJob('/api/all', { on: true, level: MAXLVL }));
  $('btn-all-off').addEventListener('click', () => startJob('/api/all', { on: false }));
  presentFilter($('units-present'), () => drawUnits(null));
  $('units-search').addEventListener('input', () => drawUnits(null));
}

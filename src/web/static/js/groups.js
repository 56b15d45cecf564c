// The groups tab: one card per DALI group; a group command is one frame on the bus.
import { kGroups } from 'sqi';
import { api } from './api.js';
import { levelSlider, levelText, powerSwitch, showBusLine, shownState } from './cards.js';
import { $, el, sendText, setField, setProp } from './dom.js';
import { S, toDraw } from './state.js';
import { drawnWhenShown } from './tabs.js';
import { LAMPS, counted } from './words.js';

const groupCards = [];

// A group's state may come from its lamps whose membership is known.
const groupState = g => shownState(S.groups[g], S.units.filter(u => u.groups_known && (u.groups >> g) & 1));

function buildGroupCard(g) {
  const name = el('input', {
    type: 'text', className: 'name', placeholder: 'Группа ' + (g + 1), spellcheck: false, autocomplete: 'off',
    onchange: () => sendText(name, text => api(`/api/group/${g}/name`, { name: text }), () => S.groups[g].name),
  });
  const c = {
    name,
    members: el('div', { className: 'members' }),
    bus: el('div', { className: 'busline', hidden: true }),
    power: powerSwitch(on => api(`/api/group/${g}/power`, { on })),
    slider: levelSlider(level => api(`/api/group/${g}/level`, { level }), () => groupState(g)),
  };
  c.card = el('div', { className: 'card' },
    el('div', { className: 'head' }, el('span', { className: 'plate mono', textContent: 'Г' + (g + 1) }), name),
    c.members, c.bus,
    el('div', { className: 'ctl' }, c.power.el, c.slider.input, c.slider.label));
  return c;
}

function renderGroupBus(line, gr, st) {
  if (!gr.real_known && !st.known) showBusLine(line, 'состояние не известно — ничего не задавалось и не читалось', 'unknown');
  else if (!gr.real_known) setProp(line, 'hidden', true);
  else if (gr.real_silent) showBusLine(line, 'по шине никто не ответил', 'muted');
  else if (gr.real_mixed) showBusLine(line, 'по шине: светильники группы в разном состоянии', 'warn');
  else {
    showBusLine(line, 'по шине: ' + (gr.real_on ? 'горит' : 'не горит') + ', ' + levelText(gr.real_level),
      gr.real_on ? 'ok' : '');
  }
}

function drawGroups(changes) {
  if (!S) return;
  // A group's state may come from its lamps: a change of theirs draws every group.
  for (const g of toDraw(changes && !changes.units.length ? changes : null, 'groups', kGroups)) {
    const gr = S.groups[g], c = groupCards[g];
    setField(c.name, gr.name);
    const st = groupState(g);
    c.card.classList.toggle('lit', st.on);
    c.card.classList.toggle('unknown', !st.known);
    setProp(c.members, 'textContent', gr.members > 0 ? 'в группе ' + counted(gr.members, LAMPS)
      : 'состав неизвестен — считайте матрицу с шины');
    c.power.set(st);
    c.slider.set(st);
    renderGroupBus(c.bus, gr, st);
  }
}

// changes: what the last snapshot changed (from keepSnapshot), or null to draw every card.
export const renderGroups = drawnWhenShown('groups', drawGroups, buildGroups);

function buildGroups() {
  for (let g = 0; g < kGroups; g++) groupCards.push(buildGroupCard(g));
  $('group-cards').append(...groupCards.map(c => c.card));
}

// The groups tab: one card per DALI group; a group command is one frame on the bus.
import { api } from './api.js';
import { levelSlider, levelText, powerSwitch, showBusLine } from './cards.js';
import { $, el, sendText, setField, setProp } from './dom.js';
import { GROUPS, S, toDraw } from './state.js';
import { drawnWhenShown } from './tabs.js';

const groupCards = [];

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
    slider: levelSlider(level => api(`/api/group/${g}/level`, { level }), () => S.groups[g].level),
  };
  c.card = el('div', { className: 'card' },
    el('div', { className: 'head' }, el('span', { className: 'plate mono', textContent: 'Г' + (g + 1) }), name),
    c.members, c.bus,
    el('div', { className: 'ctl' }, c.power.el, c.slider.input, c.slider.label));
  return c;
}

function renderGroupBus(line, gr) {
  if (!gr.real_known) setProp(line, 'hidden', true);
  else if (gr.real_silent) showBusLine(line, 'по шине никто не ответил', 'muted');
  else if (gr.real_mixed) showBusLine(line, 'по шине: лампы группы в разном состоянии', 'warn');
  else {
    showBusLine(line, 'по шине: ' + (gr.real_on ? 'горит' : 'не горит') + ', ' + levelText(gr.real_level),
      gr.real_on ? 'ok' : '');
  }
}

function drawGroups(changes) {
  if (!S) return;
  for (const g of toDraw(changes, 'groups', GROUPS)) {
    const gr = S.groups[g], c = groupCards[g];
    setField(c.name, gr.name);
    c.card.classList.toggle('lit', gr.on && gr.level > 0);
    setProp(c.members, 'textContent', gr.members > 0 ? 'светильников в группе: ' + gr.members
      : 'состав неизвестен — считайте матрицу с шины');
    c.power.set(gr.on);
    c.slider.set(gr.level);
    renderGroupBus(c.bus, gr);
  }
}

// changes: what the last snapshot changed (from keepSnapshot), or null to draw every card.
export const renderGroups = drawnWhenShown('groups', drawGroups, buildGroups);

function buildGroups() {
  for (let g = 0; g < GROUPS; g++) groupCards.push(buildGroupCard(g));
  $('group-cards').append(...groupCards.map(c => c.card));
}

// The plan tab: the line's plan made in the office (rooms with their lamps
// and groups, switches) or read from a spreadsheet or project file, shown
// against the bus (where each planned lamp was found, whether its groups and
// its switch are as planned), applied in one job; and the header's counts.
import { NETWORK_DOWN, api } from './api.js';
import { $, el, focused, setProp } from './dom.js';
import { isOwn, startJob } from './own-jobs.js';
import { toast } from './notices.js';
import { hasPlan, unplacedLamps } from './plan-picks.js';
import { S } from './state.js';
import { isShown, onTabShown } from './tabs.js';
import { PLACED, plural } from './words.js';

const GROUP_COUNT = 16, INPUT_COUNT = 35;
const GROUPS_HINT = 'группы: номера 1…16 через запятую, например «1, 3»';
let drawn = '';       // the plan and its check as last drawn, as a key
let preview = null;   // the plan a file gave, shown until kept or dropped
let applyShown = 0;   // the plan job whose end the note shows

// "1, 3" from a mask's list of indices.
const groupsText = groups => groups.map(g => g + 1).join(', ');

// The indices of "1, 3" or "1 3"; null when a number is not 1…16.
function parseGroups(text) {
  const words = text.split(/[\s,;]+/).filter(Boolean);
  const groups = words.map(w => (/^\d+$/.test(w) ? Number(w) - 1 : -1));
  if (groups.some(g => g < 0 || g >= GROUP_COUNT)) return null;
  return [...new Set(groups)].sort((a, b) => a - b);
}

// The plan as the service takes it: without placements, which stay on its side.
const planCopy = () => {
  const p = structuredClone(S.plan || { rooms: [], lamps: [], groups: [], switches: [] });
  delete p.placements;
  return p;
};

function freshId(plan, prefix) {
  const taken = new Set([...plan.rooms, ...plan.lamps].map(x => x.id));
  for (let n = 1; ; n++) if (!taken.has(prefix + n)) return prefix + n;
}

const savePlan = plan => api('/api/plan', plan);

// The header's counts, plural-correct: "по плану: размещено 61 из 64, …".
export function planCountsText(s) {
  const c = s.plan_check, lamps = s.plan.lamps.length, switches = s.plan.switches.length;
  let text = `по плану: ${plural(c.placed, PLACED)} ${c.placed} из ${lamps}, группы верны ${c.groups_ok}`;
  if (switches) text += `, выключатели проверены ${c.switches_checked} из ${switches}`;
  return text;
}

function renderCounts(s) {
  const shown = hasPlan(s) && !!s.plan_check;
  const badge = $('plan-counts');
  setProp(badge, 'hidden', !shown);
  if (!shown) return;
  setProp(badge, 'textContent', planCountsText(s));
  const c = s.plan_check;
  badge.classList.toggle('ok', c.deviations.length === 0);
}

// ---- the plan against the bus ----

function lampRow(plan, lamp, check) {
  const placed = (plan.placements || {})[lamp.id];
  const groups = el('input', {
    type: 'text', value: groupsText(lamp.groups), inputMode: 'numeric', ariaLabel: 'группы ' + lamp.name,
    onchange: () => setLampGroups(lamp.id, groups),
  });
  groups.dataset.lamp = lamp.id;
  const btns = el('span', { className: 'btns' }, groups);
  if (placed && !placed.before) {
    btns.append(el('button', { className: 'small', textContent: 'Не здесь', title: 'светильник не на этом адресе',
      onclick: () => api('/api/plan/unplace', { lamp: lamp.id }) }));
  }
  btns.append(el('button', { className: 'small', textContent: '✕', title: 'убрать из плана', ariaLabel: 'убрать из плана',
    onclick: () => removeLamps([lamp.id]) }));
  const li = el('li', { className: 'plan-lamp' },
    el('span', {}, el('b', { textContent: lamp.name }), lamp.note ? ' — ' + lamp.note : ''), btns,
    el('span', { className: 'what ' + (check && check.groups_ok && check.name_ok ? 'ok' : 'bad'), textContent: check ? check.text : '' }));
  li.dataset.lamp = lamp.id;
  return li;
}

function drawRooms(s) {
  const plan = s.plan || { rooms: [], lamps: [] };
  const checks = new Map(((s.plan_check || {}).lamps || []).map(c => [c.lamp, c]));
  $('plan-rooms').replaceChildren(...plan.rooms.map(room => {
    const lamps = plan.lamps.filter(l => l.room === room.id);
    const box = el('div', { className: 'plan-box plan-room-box' },
      el('h3', {}, room.name + ' ', el('button', { className: 'small', textContent: 'Удалить помещение',
        onclick: () => confirm('Убрать из плана помещение «' + room.name + '» и его светильники?') && removeRoom(room.id) })),
      el('ul', { className: 'plan-rows' }, ...lamps.map(l => lampRow(plan, l, checks.get(l.id)))));
    box.dataset.room = room.id;
    return box;
  }));
}

function targetText(plan, sw) {
  if (sw.group !== undefined) return 'группа ' + (sw.group + 1);
  const lamp = plan.lamps.find(l => l.id === sw.lamp);
  return lamp ? lamp.name : sw.lamp;
}

function drawSwitches(s) {
  const plan = s.plan || { switches: [], lamps: [] };
  const checks = new Map(((s.plan_check || {}).switches || []).map(c => [c.input, c]));
  setProp($('plan-switches'), 'hidden', !plan.switches.length);
  $('plan-switch-rows').replaceChildren(...plan.switches.map(sw => {
    const check = checks.get(sw.input);
    const li = el('li', {},
      el('span', {}, el('b', { textContent: 'Вход ' + (sw.input + 1) }), (sw.name ? ' «' + sw.name + '»' : '') + ' → ' + targetText(plan, sw)),
      el('span', { className: 'btns' }, el('button', { className: 'small', textContent: '✕', title: 'убрать из плана',
        ariaLabel: 'убрать выключатель из плана', onclick: () => removeSwitch(sw.input) })),
      el('span', { className: 'what ' + (check && check.checked ? 'ok' : 'bad'), textContent: check ? check.text : '' }));
    li.dataset.input = sw.input;
    return li;
  }));
  const target = $('plan-sw-target');
  const chosen = target.value;
  target.replaceChildren(...Array.from({ length: GROUP_COUNT }, (_, g) => el('option', { value: 'g' + g, textContent: 'группа ' + (g + 1) })),
    ...plan.lamps.map(l => el('option', { value: 'l' + l.id, textContent: l.name })));
  if (chosen) target.value = chosen;
}

function drawUnplanned(s) {
  const units = hasPlan(s) ? (s.plan_check || {}).unplanned || [] : [];
  setProp($('plan-unplanned'), 'hidden', !units.length);
  setProp($('plan-unplanned-list'), 'textContent', units.map(u => (u + 1) + (s.units[u].name ? ' «' + s.units[u].name + '»' : '')).join(', '));
}

function draw() {
  if (!S || !isShown('plan')) return;
  const key = JSON.stringify([S.plan, S.plan_check, S.plan && S.plan_check && S.plan_check.unplanned.map(u => S.units[u].name)]);
  // A lamp's groups being typed are never drawn over; the draw comes when the field is left.
  if (key === drawn || [...$('plan-rooms').querySelectorAll('input')].some(focused)) return;
  drawn = key;
  drawRooms(S);
  drawSwitches(S);
  drawUnplanned(S);
  setProp($('btn-plan-apply'), 'disabled', !hasPlan(S));
  setProp($('plan-empty'), 'hidden', hasPlan(S));
}

// The names a lamp card offers: the plan's lamps not placed yet.
let offered = '';
function fillNames(s) {
  const names = unplacedLamps(s).map(l => l.name);
  const key = names.join('\n');
  if (key === offered) return;
  offered = key;
  $('plan-names').replaceChildren(...names.map(n => el('option', { value: n })));
}

export function renderPlan(s) {
  renderCounts(s);
  fillNames(s);
  draw();
}

// The end of a plan job this page started: the checklist is one tap away.
export function renderPlanJob(job) {
  if (!job || job.kind !== 'plan_apply' || job.running || !isOwn(job) || applyShown === job.id) return;
  applyShown = job.id;
  setProp($('plan-apply-end'), 'hidden', false);
  setProp($('plan-apply-text'), 'textContent', (job.error ? 'Ошибка: ' + job.error + '. ' : '') + job.message +
    ' Теперь нажмите выключатели по очереди — проверка покажет, что их цели реагируют.');
}

// ---- editing ----

async function addRoom(ev) {
  ev.preventDefault();
  const name = $('plan-room-name').value.trim();
  const count = Number($('plan-room-count').value);
  const groups = parseGroups($('plan-room-groups').value);
  if (!name || !(count >= 1 && count <= 64)) return;
  if (!groups) {
    toast(GROUPS_HINT, 'error');
    return;
  }
  const plan = planCopy();
  let room = plan.rooms.find(r => r.name === name);
  if (!room) {
    room = { id: freshId(plan, 'r'), name };
    plan.rooms.push(room);
  }
  const first = plan.lamps.filter(l => l.room === room.id).length + 1;
  for (let i = first; i < first + count; i++) {
    plan.lamps.push({ id: freshId(plan, 'l'), room: room.id, name: name + ' — ' + i, groups });
  }
  if (await savePlan(plan)) {
    $('plan-room-name').value = '';
    $('plan-room-name').focus();
  }
}

function setLampGroups(id, input) {
  const groups = parseGroups(input.value);
  const plan = planCopy();
  const lamp = plan.lamps.find(l => l.id === id);
  if (!groups || !lamp) {
    input.classList.add('bad');
    toast(GROUPS_HINT, 'error');
    return;
  }
  input.classList.remove('bad');
  lamp.groups = groups;
  savePlan(plan);
}

function removeLamps(ids) {
  const plan = planCopy();
  plan.lamps = plan.lamps.filter(l => !ids.includes(l.id));
  plan.switches = plan.switches.filter(sw => !ids.includes(sw.lamp));
  return savePlan(plan);
}

function removeRoom(id) {
  const plan = planCopy();
  plan.rooms = plan.rooms.filter(r => r.id !== id);
  plan.lamps = plan.lamps.filter(l => l.room !== id);
  const lamps = new Set(plan.lamps.map(l => l.id));
  plan.switches = plan.switches.filter(sw => sw.group !== undefined || lamps.has(sw.lamp));
  return savePlan(plan);
}

function removeSwitch(input) {
  const plan = planCopy();
  plan.switches = plan.switches.filter(sw => sw.input !== input);
  return savePlan(plan);
}

async function addSwitch(ev) {
  ev.preventDefault();
  const input = Number($('plan-sw-input').value) - 1;
  const target = $('plan-sw-target').value;
  if (!(input >= 0 && input < INPUT_COUNT) || !target) return;
  const plan = planCopy();
  const sw = { input, name: $('plan-sw-name').value.trim() };
  if (target[0] === 'g') sw.group = Number(target.slice(1));
  else sw.lamp = target.slice(1);
  plan.switches = plan.switches.filter(other => other.input !== input).concat(sw).sort((a, b) => a.input - b.input);
  if (await savePlan(plan)) {
    $('plan-sw-name').value = '';
    $('plan-sw-input').value = String(Math.min(input + 2, INPUT_COUNT));
  }
}

// ---- files ----

async function importFile() {
  const file = $('plan-file').files[0];
  $('plan-file').value = '';
  if (!file) return;
  const format = /\.json$/i.test(file.name) ? 'json' : 'csv';
  let answer = null;
  try {
    const res = await fetch('/api/plan/import?format=' + format, { method: 'POST', body: await file.arrayBuffer() });
    answer = await res.json();
    if (!res.ok) {
      toast(answer.error || 'ошибка ' + res.status, 'error');
      return;
    }
  } catch {
    toast(NETWORK_DOWN, 'error');
    return;
  }
  preview = answer.plan;
  const refused = answer.lines.filter(l => !l.ok).length;
  setProp($('plan-preview-sum'), 'textContent', `Файл «${file.name}»: помещений ${preview.rooms.length}, светильников ` +
    `${preview.lamps.length}, выключателей ${preview.switches.length}; не принято строк: ${refused}.`);
  $('plan-preview-lines').replaceChildren(...answer.lines.map(l => el('li', { className: l.ok ? 'ok' : 'bad', textContent: l.text })));
  setProp($('btn-plan-keep'), 'disabled', !preview.lamps.length);
  setProp($('plan-preview'), 'hidden', false);
  $('btn-plan-keep').focus();
}

async function keepPreview() {
  if (!preview || !(await savePlan(preview))) return;
  preview = null;
  setProp($('plan-preview'), 'hidden', true);
}

function exportPlan(format) {
  const a = el('a', { href: '/api/plan/export?format=' + format, download: 'plan.' + format });
  document.body.append(a);
  a.click();
  a.remove();
}

export function buildPlan() {
  onTabShown('plan', () => {
    drawn = '';
    draw();
  });
  $('plan-rooms').addEventListener('focusout', () => setTimeout(draw));
  $('plan-room-form').addEventListener('submit', addRoom);
  $('plan-switch-form').addEventListener('submit', addSwitch);
  $('btn-plan-import').addEventListener('click', () => $('plan-file').click());
  $('plan-file').addEventListener('change', importFile);
  $('btn-plan-keep').addEventListener('click', keepPreview);
  $('btn-plan-drop').addEventListener('click', () => {
    preview = null;
    setProp($('plan-preview'), 'hidden', true);
  });
  $('btn-plan-export-csv').addEventListener('click', () => exportPlan('csv'));
  $('btn-plan-export-json').addEventListener('click', () => exportPlan('json'));
  $('btn-plan-apply').addEventListener('click', () => {
    setProp($('plan-apply-end'), 'hidden', true);
    startJob('/api/plan/apply');
  });
  $('btn-plan-check').addEventListener('click', () => {
    setProp($('plan-apply-end'), 'hidden', true);
    startJob('/api/plan/check');
  });
  $('plan-counts').addEventListener('click', () => { location.hash = 'plan'; });
}

// The remap after a re-addressing: the units that answer blink one by one,
// and the installer picks for each which lamp of the snapshot it was; the
// chosen lamps get their names and groups back, and a was/now table ends
// it. A lamp new to the bus can be placed as one of the plan's lamps that
// were never placed. Like the naming walk, the dialog follows the job record, so a
// reloaded page picks the remap up where it stands. The units tab shows a
// note while a snapshot waits for its remap.
import { api } from './api.js';
import { $, dateTime, el, setProp } from './dom.js';
import { fillPlanPicks, notePlaced, unplacedLamps } from './plan-picks.js';
import { promptDialog } from './prompt-dialog.js';
import { S } from './state.js';

let followed = 0;     // id of the remap this page shows; 0: none
let prompted = null;  // the unit whose prompt is on screen
let answering = null; // the unit whose answer is on its way
let listed = '';      // the old addresses the list offers now, as a key
let planned = '';     // the planned lamps the plan list offers now, as a key
const chosen = new Set(); // old addresses this page chose, before the state says so

const dialog = promptDialog('remap');

function close() {
  followed = 0;
  prompted = null;
  dialog.hide();
}

function start() {
  prompted = null;
  chosen.clear();
  setButtons(false);
  dialog.begin('/api/remap', { dark_others: $('remap-dark').checked });
}

function setButtons(enabled) {
  for (const b of $('remap-step').querySelectorAll('button:not(#btn-remap-cancel)')) setProp(b, 'disabled', !enabled);
}

function groupsText(lamp) {
  if (!lamp.groups_known) return 'группы не считаны';
  const groups = [];
  for (let g = 0; g < 16; g++) if (lamp.groups >> g & 1) groups.push(g + 1);
  return groups.length ? 'группы ' + groups.join(', ') : 'без групп';
}

// The lamps of the snapshot not placed, old ones or chosen in this remap.
const unplaced = s => ((s && s.readdress && s.readdress.lamps) || []).filter(l => l.placed === undefined);

// The lamps of the snapshot still to be chosen; rebuilt only when that set changes.
function fillList() {
  const lamps = unplaced(S).filter(l => l.now === undefined && !chosen.has(l.old));
  const key = lamps.map(l => l.old).join(',');
  if (key === listed) return;
  listed = key;
  $('remap-list').replaceChildren(...lamps.map(l => el('li', {},
    el('button', { className: 'pick', disabled: prompted === null, onclick: () => answer('pick', l.old) },
      el('b', {}, l.name || 'без имени'), ' — был ' + (l.old + 1) + ', ' + groupsText(l)))));
}

// The plan's lamps never placed, for a unit the snapshot does not hold.
function fillPlan() {
  setProp($('remap-plan-box'), 'hidden', !unplacedLamps(S).length);
  planned = fillPlanPicks($('remap-plan'), planned, prompted !== null, async lamp => {
    if (await answer('place', -1, lamp.id)) notePlaced(lamp);
  });
}

// One answer per prompt; a refused one gives the prompt back.
async function answer(action, old = -1, lamp = '') {
  const unit = prompted;
  if (unit === null || answering === unit) return false;
  answering = unit;
  setButtons(false);
  const r = await api('/api/remap/answer', { unit, action, old, lamp });
  if (answering === unit) answering = null;
  if (r && action === 'pick') {
    chosen.add(old);
    fillList();
  }
  if (!r && prompted === unit) setButtons(true);
  return !!r;
}

function showPrompt(job) {
  fillList();
  fillPlan();
  const unit = job.unit;
  if (unit === undefined) {
    prompted = null;
    setButtons(false);
    setProp($('remap-now'), 'textContent', job.message || 'Подождите…');
    return;
  }
  if (unit === prompted) return;
  prompted = unit;
  setProp($('remap-now'), 'textContent', 'Светильник ' + (unit + 1) + ' мигает — каким он был?');
  setButtons(true);
}

// A row's look by its outcome: a lamp not placed, a unit new to the
// snapshot, a wall switch bound anew.
function rowClass(r) {
  if (r[4] === 'не размещён') return 'lost';
  if (r[4] === 'новый') return 'new';
  return r[0] === '—' ? 'switch' : '';
}

function fillTable(rows) {
  const table = $('remap-table');
  table.replaceChildren();
  if (!rows || !rows.length) return;
  table.append(el('thead', {}, el('tr', {}, ...rows[0].map(c => el('th', {}, c)))),
    el('tbody', {}, ...rows.slice(1).map(r => el('tr', { className: rowClass(r) }, ...r.map(c => el('td', {}, c))))));
}

// Every job record, from the stream or a snapshot.
export function renderRemap(job) {
  if (!job || job.kind !== 'remap' || (job.running && !dialog.here(job))) return;
  if (job.running) {
    followed = job.id;
    dialog.show('step');
    // A turn for each unit, a write for each, then the switches: the count is of the units.
    const units = (job.total - 1) / 2;
    dialog.progress(job, job.done < units ? 'светильник ' + (job.done + 1) + ' из ' + units : 'записываем имена и группы');
    showPrompt(job);
    return;
  }
  if (job.id !== followed || !$('remap-end').hidden) return;
  prompted = null;
  fillTable(job.table);
  dialog.showEnd(job);
}

// The note on the units tab while a snapshot waits for its remap.
export function renderReaddress(s) {
  const snapshot = s.readdress;
  setProp($('readdress-note'), 'hidden', !snapshot);
  if (!snapshot) return;
  const at = new Date(snapshot.at);
  const left = unplaced(s);
  const placed = snapshot.lamps.length - left.length;
  setProp($('readdress-text'), 'textContent', 'Шина переадресована' +
    (Number.isNaN(at.getTime()) ? '' : ' ' + dateTime(at)) + '. В снимке до неё светильников: ' +
    snapshot.lamps.length + (placed ? ', размещены: ' + placed + ', не размещены: ' +
      left.map(l => (l.name ? '«' + l.name + '»' : 'без имени') + ' (был ' + (l.old + 1) + ')').join(', ') : '') +
    ' — сопоставьте их с новыми адресами, и имена с группами вернутся.');
}

export function buildRemap() {
  $('btn-remap').addEventListener('click', dialog.openStart);
  $('btn-remap-discard').addEventListener('click', async () => {
    if (confirm('Забыть снимок шины до переадресации? Имена и группы из него уже не вернуть.')) {
      await api('/api/remap/discard');
    }
  });
  $('btn-remap-start').addEventListener('click', start);
  $('btn-remap-close').addEventListener('click', close);
  $('btn-remap-done').addEventListener('click', close);
  $('btn-remap-skip').addEventListener('click', () => answer('skip'));
  $('btn-remap-hidden').addEventListener('click', () => answer('hidden'));
  $('btn-remap-cancel').addEventListener('click', () => api('/api/job/cancel'));
}

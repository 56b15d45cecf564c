// The naming walk dialog: the units that answered blink one by one, and the
// installer names each, skips it or says it cannot be seen; with a plan, the
// plan's lamps not placed yet are offered in place of typing (one tap places
// one, "нет в плане" brings the name field back); while a snapshot
// before a re-addressing waits, a lamp of it not placed yet can be picked. The dialog
// follows the walk's job record, so a reloaded page (or a second one, from
// its strip) picks the walk up where it stands.
import { api } from './api.js';
import { $, el, setProp } from './dom.js';
import { fillPlanPicks, lampOn, notePlaced, unplacedLamps } from './plan-picks.js';
import { promptDialog } from './prompt-dialog.js';
import { S } from './state.js';

let followed = 0;    // id of the walk this page shows; 0: none
let prompted = null; // the unit whose prompt is on screen
let answering = null; // the unit whose answer is on its way
let offered = '';     // the old addresses the pick list offers now, as a key
let planned = '';     // the planned lamps the plan list offers now, as a key
let typing = false;   // "нет в плане" asked for the name field while the plan offers lamps

const dialog = promptDialog('walk');

function close() {
  followed = 0;
  prompted = null;
  dialog.hide();
}

function start() {
  prompted = null;
  setButtons(false);
  dialog.begin('/api/walk/names', { dark_others: $('walk-dark').checked });
}

function setButtons(enabled) {
  for (const id of ['btn-walk-save', 'btn-walk-skip', 'btn-walk-hidden']) setProp($(id), 'disabled', !enabled);
  setProp($('walk-name'), 'disabled', !enabled);
  for (const b of $('walk-picks').querySelectorAll('button')) setProp(b, 'disabled', !enabled);
  for (const b of $('walk-plan').querySelectorAll('button')) setProp(b, 'disabled', !enabled);
  setProp($('btn-walk-free'), 'disabled', !enabled);
}

// The plan's unplaced lamps in place of the name field, until "нет в плане".
function fillPlan() {
  const offering = unplacedLamps(S).length > 0;
  setProp($('walk-plan-box'), 'hidden', !offering);
  const typed = !offering || typing;
  setProp($('walk-name'), 'hidden', !typed);
  setProp($('btn-walk-save'), 'hidden', !typed);
  setProp($('btn-walk-free'), 'hidden', typed);
  planned = fillPlanPicks($('walk-plan'), planned, prompted !== null, place);
}

async function place(lamp) {
  if (await answer('place', -1, lamp.id)) notePlaced(lamp);
}

function typeFree() {
  typing = true;
  fillPlan();
  $('walk-name').focus();
}

// The snapshot's lamps not placed and not chosen; rebuilt only when that set changes.
function fillPicks() {
  const lamps = ((S && S.readdress && S.readdress.lamps) || []).filter(l => l.placed === undefined && l.now === undefined);
  const key = lamps.map(l => l.old).join(',');
  setProp($('walk-picks-box'), 'hidden', !lamps.length);
  if (key === offered) return;
  offered = key;
  $('walk-picks').replaceChildren(...lamps.map(l => el('li', {},
    el('button', { className: 'pick', disabled: prompted === null, onclick: () => answer('pick', l.old) },
      el('b', {}, l.name || 'без имени'), ' — был ' + (l.old + 1)))));
}

// One answer per prompt; a refused one gives the prompt back.
// The stream may bring the next prompt before this answer's reply: that
// prompt takes its own answer at once.
async function answer(action, old = -1, lamp = '') {
  const unit = prompted;
  if (unit === null || answering === unit) return false;
  const name = $('walk-name').value.trim();
  // An empty name would wipe the stored one: Enter on an empty field moves on.
  if (action === 'name' && !name) action = 'skip';
  answering = unit;
  setButtons(false);
  const r = await api('/api/walk/answer', { unit, action, name, old, lamp });
  if (answering === unit) answering = null;
  if (!r && prompted === unit) {
    setButtons(true);
    $('walk-name').focus();
  }
  return !!r;
}

function showPrompt(job) {
  fillPicks();
  fillPlan();
  const unit = job.unit;
  if (unit === undefined) {
    prompted = null;
    setButtons(false);
    setProp($('walk-now'), 'textContent', job.message || 'Подождите…');
    return;
  }
  if (unit === prompted) return;
  prompted = unit;
  typing = false;
  // A unit placed already says as what: a second walk over the line only checks it.
  const placedHere = lampOn(S, unit);
  setProp($('walk-now'), 'textContent', 'Светильник ' + (unit + 1) + ' мигает' + (placedHere ? ' — по плану «' + placedHere.name + '»' : ''));
  const field = $('walk-name');
  fillPlan();
  setButtons(true);
  field.value = (S && S.units[unit] && S.units[unit].name) || '';
  field.placeholder = 'Светильник ' + (unit + 1);
  field.focus();
  field.select();
}

// Every job record, from the stream or a snapshot.
export function renderWalk(job) {
  if (!job || job.kind !== 'walk' || (job.running && !dialog.here(job))) return;
  if (job.running) {
    followed = job.id;
    dialog.show('step');
    dialog.progress(job, 'пройдено ' + job.done + ' из ' + job.total);
    showPrompt(job);
    return;
  }
  if (job.id !== followed || !$('walk-end').hidden) return;
  prompted = null;
  dialog.showEnd(job);
}

export function buildWalk() {
  $('btn-walk').addEventListener('click', dialog.openStart);
  $('btn-walk-start').addEventListener('click', start);
  $('btn-walk-close').addEventListener('click', close);
  $('btn-walk-done').addEventListener('click', close);
  $('btn-walk-save').addEventListener('click', () => answer('name'));
  $('btn-walk-skip').addEventListener('click', () => answer('skip'));
  $('btn-walk-hidden').addEventListener('click', () => answer('hidden'));
  $('btn-walk-free').addEventListener('click', typeFree);
  $('btn-walk-cancel').addEventListener('click', () => api('/api/job/cancel'));
  $('walk-name').addEventListener('keydown', ev => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    answer('name');
  });
}

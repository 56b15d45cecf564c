// The lamp finder's dialog, sized for a phone held in one hand: the
// installer stands under a lamp and answers "Горит" / "Не горит" with the
// thumb until the lamp blinks for "Это он?", then names it. The dialog
// follows the job record (what it asks and the prompt's number), so a
// reloaded page, or another device from its strip, goes on where it stands.
import { api } from './api.js';
import { $, setProp } from './dom.js';
import { promptDialog } from './prompt-dialog.js';
import { S } from './state.js';

let followed = 0;     // id of the finder this page shows; 0: none
let prompted = null;  // the prompt's number on screen
let answering = null; // the prompt whose answer is on its way
// The highest prompt number of the followed finder, and whether that prompt
// is over: a record older than the newest one seen came late.
let newest = 0;
let newestOver = false;

const dialog = promptDialog('find', 'find');
const ASKS = ['lit', 'sure', 'name'];
const BUTTONS = ['btn-find-lit', 'btn-find-dark', 'btn-find-unsure', 'btn-find-yes', 'btn-find-no',
  'btn-find-save', 'btn-find-skip', 'btn-find-not'];

function close() {
  followed = 0;
  prompted = null;
  dialog.close();
}

function open(ev) {
  const from = ev.currentTarget.dataset.from;
  if (from) $(from).hidden = true;
  dialog.openStart();
}

function start() {
  prompted = null;
  showAsk(null);
  dialog.begin('/api/find', { all: $('find-all').checked, checks: Number($('find-checks').value) });
}

function setButtons(enabled) {
  for (const id of BUTTONS) setProp($(id), 'disabled', !enabled);
  setProp($('find-name'), 'disabled', !enabled);
}

function showAsk(ask) {
  for (const a of ASKS) setProp($('find-ask-' + a), 'hidden', a !== ask);
}

// One answer per prompt; a refused one gives the prompt back.
async function answer(action) {
  const item = prompted;
  if (item === null || answering === item) return;
  const name = $('find-name').value.trim();
  if (action === 'name' && !name) action = 'skip';
  answering = item;
  setButtons(false);
  const r = await api('/api/find/answer', { item, action, name });
  if (answering === item) answering = null;
  if (r && newest === item) newestOver = true;
  if (!r && prompted === item) setButtons(true);
}

function showPrompt(job) {
  const ready = job.ask && job.item !== undefined && (job.ask === 'lit' || job.unit !== undefined);
  if (!ready) {
    prompted = null;
    showAsk(null);
    setButtons(false);
    setProp($('find-now'), 'textContent', job.message || 'Подождите…');
    return;
  }
  if (job.item === prompted) return;
  prompted = job.item;
  showAsk(job.ask);
  setButtons(true);
  setProp($('find-now'), 'textContent', job.ask === 'lit' ? job.message : '');
  if (job.ask === 'name') {
    const unit = job.unit;
    setProp($('find-found'), 'textContent', 'Найден светильник ' + (unit + 1));
    const field = $('find-name');
    field.value = (S && S.units[unit] && S.units[unit].name) || '';
    field.placeholder = "имя светильника";
    field.focus();
  }
}

// Every job record, from the stream or a snapshot.
export function renderFind(job) {
  dialog.follow(job, step, ended);
}

function step(job) {
  if (job.id !== followed) newest = 0;
  const item = job.item ?? 0;
  if (item < newest || (item === newest && newestOver && job.ask)) return;
  newestOver = item === newest ? newestOver || !job.ask : !job.ask;
  newest = item;
  followed = job.id;
  dialog.progress(job, 'найдено ' + job.done + ' из ' + job.total);
  showPrompt(job);
}

function ended(job) {
  if (dialog.endShown()) return;
  prompted = null;
  dialog.showEnd(job);
}

export function buildFind() {
  for (const b of document.querySelectorAll('.find-open')) b.addEventListener('click', open);
  $('btn-find-start').addEventListener('click', start);
  $('btn-find-close').addEventListener('click', close);
  $('btn-find-done').addEventListener('click', close);
  $('btn-find-cancel').addEventListener('click', () => api('/api/job/cancel'));
  const answers = { lit: 'lit', dark: 'dark', unsure: 'unsure', yes: 'yes', no: 'no', save: 'name', skip: 'skip', not: 'no' };
  for (const [button, action] of Object.entries(answers)) {
    $('btn-find-' + button).addEventListener('click', () => answer(action));
  }
  $('find-name').addEventListener('keydown', ev => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    answer('name');
  });
}

// The switch checklist dialog: the installer presses the wall switches one
// by one, and the list says for each whether its target reacted.
import { kObjGroup, kObjUnit } from 'sqi';
import { api } from './api.js';
import { $, el, setProp } from './dom.js';
import { startJob } from './own-jobs.js';
import { promptDialog } from './prompt-dialog.js';
import { S } from './state.js';

let asked = null;  // the input whose switch is asked for now

// Inputs the checklist covers: bound to a DALI lamp or group.
export const checkable = sw => sw.bound && !sw.reserved && (sw.ctrl_obj === kObjUnit || sw.ctrl_obj === kObjGroup);
const switchLabel = sw => 'выключатель ' + sw.num + (sw.name ? ' «' + sw.name + '»' : '');
export const checkText = sw => sw.check_text || 'ещё не проверен';

function drawList() {
  if (!S) return;
  const items = S.switches.filter(checkable).map(sw => el('li', {
    className: 'check ' + (sw.check || '') + (sw.port === asked ? ' now' : ''),
    textContent: switchLabel(sw) + ' → ' + (sw.target || '') + ': ' + checkText(sw),
  }));
  $('check-list').replaceChildren(...items);
}

const dialog = promptDialog('check', 'switch_check');

function close() {
  asked = null;
  dialog.close();
}

function step(job) {
  asked = job.input ?? null;
  dialog.progress(job, 'проверено ' + job.done + ' из ' + job.total);
  const sw = asked !== null && S ? S.switches[asked] : null;
  setProp($('check-now'), 'textContent', sw ? 'Нажмите ' + switchLabel(sw) : job.message || 'Подождите…');
  setProp($('btn-check-skip'), 'disabled', asked === null);
  drawList();
}

function end(job) {
  asked = null;
  // A state after the end still brings the list up to what the result counted.
  drawList();
  if (!dialog.endShown()) dialog.showEnd(job);
}

// Every job record, from the stream or a snapshot.
export const renderCheck = job => dialog.follow(job, step, end);

export function buildCheck() {
  $('btn-sw-check').addEventListener('click', () => startJob('/api/switches/check'));
  $('btn-check-skip').addEventListener('click', () => {
    if (asked !== null) api(`/api/switch/${asked}/skip`);
  });
  $('btn-check-cancel').addEventListener('click', () => api('/api/job/cancel'));
  $('btn-check-done').addEventListener('click', close);
}

// The switch checklist dialog: the installer presses the wall switches one
// by one, and the list says for each whether its target reacted. The dialog
// follows the checklist's job record, so a reloaded page (or a second one, from
// its strip) picks the checklist up where it stands.
import { api } from './api.js';
import { $, el, setProp } from './dom.js';
import { startJob } from './own-jobs.js';
import { promptDialog } from './prompt-dialog.js';
import { S } from './state.js';

let followed = 0;  // id of the checklist this page shows; 0: none
let asked = null;  // the input whose switch is asked for now

// Inputs the checklist covers: bound to a DALI lamp or group.
export const checkable = sw => sw.bound && !sw.reserved && (sw.ctrl_obj === 2 || sw.ctrl_obj === 3);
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

const dialog = promptDialog('check');

function close() {
  followed = 0;
  asked = null;
  dialog.hide();
}

// Every job record, from the stream or a snapshot.
export function renderCheck(job) {
  if (!job || job.kind !== 'switch_check' || (job.running && !dialog.here(job))) return;
  if (job.running) {
    followed = job.id;
    asked = job.input ?? null;
    dialog.show('step');
    dialog.progress(job, 'проверено ' + job.done + ' из ' + job.total);
    const sw = asked !== null && S ? S.switches[asked] : null;
    setProp($('check-now'), 'textContent', sw ? 'Нажмите ' + switchLabel(sw) : job.message || 'Подождите…');
    setProp($('btn-check-skip'), 'disabled', asked === null);
    drawList();
    return;
  }
  if (job.id !== followed) return;
  asked = null;
  // A state after the end still brings the list up to what the result counted.
  drawList();
  if ($('check-end').hidden) dialog.showEnd(job);
}

export function buildCheck() {
  $('btn-sw-check').addEventListener('click', () => startJob('/api/switches/check'));
  $('btn-check-skip').addEventListener('click', () => {
    if (asked !== null) api(`/api/switch/${asked}/skip`);
  });
  $('btn-check-cancel').addEventListener('click', () => api('/api/job/cancel'));
  $('btn-check-done').addEventListener('click', close);
}

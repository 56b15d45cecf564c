// The job dialog, which follows the one job of the slot, and the
// re-addressing dialog, which asks for a typed word before a destructive run.
import { api } from './api.js';
import { $, setProp } from './dom.js';
import { isOwn, renderStrip, startJob } from './own-jobs.js';
import { S, lampsOf, lastJob } from './state.js';
import { LAMPS, counted } from './words.js';

let dismissedJob = 0;  // a finished job the user has closed, or one from before the page was opened

export function dismissJob(id) {
  dismissedJob = id;
}

export function renderJob(job) {
  const dlg = $('job-dlg');
  // The naming walk, the remap and the switch checklist have dialogs of their own.
  const ownDialog = job && (job.kind === 'walk' || job.kind === 'remap' || job.kind === 'switch_check');
  renderStrip(job);
  if (!job || ownDialog || (!job.running && job.id === dismissedJob) || !isOwn(job)) {
    setProp(dlg, 'hidden', true);
    return;
  }
  const partial = !job.running && !job.error && job.failed > 0 && (job.kind === 'apply' || job.kind === 'switches');
  const tone = job.running ? 'warn' : job.error ? 'bad' : partial ? 'warn' : 'ok';
  setProp(dlg.firstElementChild, 'className', 'dialog job ' + tone);
  setProp($('job-title'), 'textContent', job.title);
  setProp($('btn-job-cancel'), 'hidden', !job.running);
  setProp($('btn-job-close'), 'hidden', job.running);
  const percent = job.total > 0 ? Math.round(job.done / job.total * 100) : 0;
  // The bar grows by scaling, which lays out nothing; it steps without a transition, whose
  // start and end each repainted the page between two drawings of a job.
  setProp($('job-bar').style, 'transform', 'scaleX(' + (job.running ? percent : 100) / 100 + ')');
  if (job.running) {
    setProp($('job-count'), 'textContent', job.done + ' из ' + job.total + ' · ' + percent + '%');
    setProp($('job-msg'), 'textContent', job.message);
  } else {
    setProp($('job-count'), 'textContent', job.error ? 'Операция прервана' : 'Готово');
    setProp($('job-msg'), 'textContent', job.error ? 'Ошибка: ' + job.error : jobSummary(job));
  }
  setProp($('job-meter'), 'textContent', jobMeter(job));
  setProp(dlg, 'hidden', false);
}

// "1:05" from milliseconds, rounded up to a whole second while counting down.
function clock(ms) {
  const s = Math.ceil(ms / 1000);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function jobMeter(j) {
  if (!(j.bus_ms > 0)) return '';
  const spent = 'время на шине ' + clock(j.bus_ms);
  return j.running && j.left_ms >= 0 ? spent + ' · осталось ≈ ' + clock(j.left_ms) : spent;
}

function jobSummary(j) {
  const parts = [];
  if (j.kind === 'scan') {
    parts.push('опрошено ' + j.total, 'ответили ' + j.ok, 'не ответили ' + j.failed);
    if (j.unstable > 0) parts.push('чтение неустойчиво у ' + j.unstable);
  } else if (j.kind === 'apply') {
    parts.push('записано и проверено ' + j.ok);
    if (j.retried > 0) parts.push('удалось не с первой попытки ' + j.retried);
    if (j.failed > 0) parts.push('не записалось ' + j.failed);
  } else if (j.kind === 'switches') {
    parts.push('входов ' + j.total, 'прочитано ' + j.ok);
    if (j.failed > 0) parts.push('с ошибкой ' + j.failed);
  } else if (j.kind === 'refresh' || j.kind === 'bulk') {
    // These jobs cover all 64 addresses: the empty ones are no lamps that failed.
    const lamps = S ? lampsOf().length : 0;
    return (j.message ? j.message + '\n' : '') + (lamps ? 'На шине ' + counted(lamps, LAMPS) +
      '; адреса без светильников не отвечают, это не ошибка.' : '');
  } else {
    return j.message || '';
  }
  let text = parts.join(' · ');
  if (j.message) text += '\n' + j.message;
  if (j.kind === 'apply' && j.failed > 0) text += '\nНезаписанные остались помеченными в матрице — видно, какие именно.';
  return text;
}

export function openReinit() {
  $('reinit-word').value = '';
  $('reinit-dlg').hidden = false;
  $('reinit-word').focus();
}

// A refused word keeps the dialog open; the refusal arrives as an error notice.
async function reinit() {
  const r = await startJob('/api/bus/reinit', { confirm: $('reinit-word').value.trim() });
  if (r) $('reinit-dlg').hidden = true;
}

export function buildDialogs() {
  $('btn-job-cancel').addEventListener('click', () => api('/api/job/cancel'));
  $('btn-job-close').addEventListener('click', () => {
    const job = lastJob();
    if (!job) return;
    dismissJob(job.id);
    renderJob(job);
  });
  $('btn-reinit-cancel').addEventListener('click', () => { $('reinit-dlg').hidden = true; });
  $('btn-reinit-go').addEventListener('click', reinit);
  document.addEventListener('keydown', ev => { if (ev.key === 'Escape') $('reinit-dlg').hidden = true; });
}

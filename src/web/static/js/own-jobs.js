// The jobs this page started open their dialog here; a job another device
// started shows as a strip under the tabs, so no one has to close its dialog
// on every open device. "Открыть здесь" on the strip takes the job over on
// this page, as when an installer hands a walk from the laptop to the phone.
import { api } from './api.js';
import { $, setProp } from './dom.js';
import { lastJob, lastJobId } from './state.js';

// Kept for the tab's life: a reload in the middle of a walk keeps its dialog.
const KEPT = 'rux-own-jobs';
let claim = null;     // a start this page posted: the job after { after } is its
const own = new Set(JSON.parse(sessionStorage.getItem(KEPT) || '[]'));

function keep(id) {
  own.add(id);
  sessionStorage.setItem(KEPT, JSON.stringify([...own].slice(-20)));
}

// Posts a request that starts a job; its job is this page's.
export async function startJob(path, body) {
  const mine = { after: lastJobId() };
  claim = mine;
  const r = await api(path, body);
  if (!r && claim === mine) claim = null;
  return r;
}

export function isOwn(job) {
  if (claim && job.id > claim.after) {
    keep(job.id);
    claim = null;
  }
  return own.has(job.id);
}

// The strip of a job another device started; gone once it ends.
export function renderStrip(job) {
  const strip = $('job-strip');
  const shown = !!(job && job.running && !isOwn(job));
  setProp(strip, 'hidden', !shown);
  if (!shown) return;
  strip.dataset.job = job.id;
  const percent = job.total > 0 ? Math.round(job.done / job.total * 100) : 0;
  setProp($('job-strip-text'), 'textContent', job.title + ' · ' + job.done + ' из ' + job.total + ' — начато на другом устройстве');
  setProp($('job-strip-bar').style, 'transform', 'scaleX(' + percent / 100 + ')');
}

// "Открыть здесь": the strip's job becomes this page's, and redraw shows its dialog.
export function buildStrip(redraw) {
  $('btn-job-here').addEventListener('click', () => {
    const id = Number($('job-strip').dataset.job);
    const job = lastJob();
    if (!job || job.id !== id) return;
    keep(id);
    redraw(job);
  });
}

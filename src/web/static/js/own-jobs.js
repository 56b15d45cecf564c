// The jobs this page started open their dialog here; a job another device
// started shows as a strip under the tabs, so no one has to close its dialog
// on every open device.
import { api } from './api.js';
import { $, setProp } from './dom.js';
import { S } from './state.js';

let claim = null;     // a start this page posted: the job after { after } is its
const own = new Set();

// Posts a request that starts a job; its job is this page's.
export async function startJob(path, body) {
  const mine = { after: S?.job?.id ?? 0 };
  claim = mine;
  const r = await api(path, body);
  if (!r && claim === mine) claim = null;
  return r;
}

export function isOwn(job) {
  if (claim && job.id > claim.after) {
    own.add(job.id);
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
  const percent = job.total > 0 ? Math.round(job.done / job.total * 100) : 0;
  setProp($('job-strip-text'), 'textContent', job.title + ' · ' + job.done + ' из ' + job.total + ' — начато на другом устройстве');
  setProp($('job-strip-bar').style, 'transform', 'scaleX(' + percent / 100 + ')');
}

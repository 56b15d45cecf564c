// What the page knows of the installation: the last snapshot and the slot's
// job, nothing of its own. Only this module replaces them.
import { kDefaultPort, kGroups } from 'sqi';

// The last snapshot; nothing renders until it exists. Replaced only through
// keepSnapshot, its job only through keepJob.
export let S = null;

// Records of a snapshot are flat: every value is a number, a text or a flag.
function sameRecord(a, b) {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every(k => a[k] === b[k]);
}

const changedIndices = (before, now) => now.flatMap((r, i) => (before && sameRecord(before[i], r) ? [] : [i]));

const FRAME_KEYS = ['save_error', 'version', 'build_time', 'config_path'];

// Keeps s as the last snapshot and says what differs from the one before, so
// each screen redraws only those records: indices of the units, groups and
// switches that changed, and whether the header's part did.
export function keepSnapshot(s) {
  const before = S;
  S = s;
  return {
    units: changedIndices(before?.units, s.units),
    groups: changedIndices(before?.groups, s.groups),
    switches: changedIndices(before?.switches, s.switches),
    frame: !before || !sameRecord(before.status, s.status) || !sameRecord(before.bus, s.bus) ||
      !sameRecord(before.controller, s.controller) || FRAME_KEYS.some(k => before[k] !== s[k]),
  };
}

// The indices a drawing covers: those the changes name, or all n when it draws whole (null).
export const toDraw = (changes, key, n) => (changes ? changes[key] : Array.from({ length: n }, (_, i) => i));

// The address of the controller a state document is about: the link's, else the stored one.
export function controllerAddr(s) {
  const ctl = s.controller || {};
  return s.status.addr || (ctl.host || 'controller') + ':' + (ctl.port || kDefaultPort);
}

// Group numbers of a mask for people: "1, 5" or "без групп".
function groupList(mask) {
  const numbers = [];
  for (let g = 0; g < kGroups; g++) if (mask & (1 << g)) numbers.push(g + 1);
  return numbers.length ? numbers.join(', ') : 'без групп';
}

// How a unit stands against the as-built baseline, for people; '' when it matches.
export function driftText(u) {
  if (u.drift === 'silent') return 'при сдаче был на шине, теперь не отвечает';
  if (u.drift === 'groups') return 'группы не как при сдаче: были ' + groupList(u.baseline_groups);
  return '';
}

// A lamp of this bus: an address that answered (a count's search, a scan, a
// read, a write), or one the baseline or the re-addressing snapshot holds.
// Everything the page offers people works on these; the other addresses are empty.
export function isLamp(u, s = S) {
  return u.present || u.baseline_groups !== undefined || !!s?.readdress?.lamps.some(l => l.old === u.index);
}

export const lampsOf = (s = S) => s.units.filter(u => isLamp(u, s));

// Whether any address answered: until then the page cannot tell lamps from empty addresses.
export const lampsAnswered = (s = S) => s.units.some(u => u.present);

// Lamps of the baseline that do not answer now, whatever the filters show.
export const missingLamps = (s = S) => s.units.filter(u => u.baseline_groups !== undefined &&
  (u.drift === 'silent' || (u.scanned && !u.present) || (u.real_known && u.real_silent)));

// "№ 21 «Коридор», № 30" for people.
export const lampList = units => units.map(u => '№ ' + (u.index + 1) + (u.name ? ' «' + u.name + '»' : '')).join(', ');

// A job message: the slot's job as it stands now, until the next snapshot.
export function keepJob(job) {
  if (S) S.job = job;
}

// The slot's last job, running or ended; null before the first snapshot or any job.
export const lastJob = () => S?.job ?? null;

// The id of the slot's last job; a job started now gets a greater one.
export const lastJobId = () => S?.job?.id ?? 0;

export const jobRunning = () => !!lastJob()?.running;

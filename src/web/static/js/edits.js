// The matrix's pending edits: the membership the user wants, kept until the
// units report it, and the cells whose last write a unit did not take. Only
// this module changes them; the screens read them and redraw.
import { S, controllerAddr } from './state.js';

const pend = new Map();    // "unit:group" -> wanted membership, in first-set order
const failed = new Set();  // keys whose last write the unit did not take

const keyOf = (u, g) => u + ':' + g;
const cellOf = k => k.split(':').map(Number);

// What the unit reports now.
export const current = (u, g) => !!(S && S.units[u].groups & (1 << g));

// What the cell shows: the pending edit, else what the unit reports.
export function effective(u, g) {
  const k = keyOf(u, g);
  return pend.has(k) ? pend.get(k) : current(u, g);
}

export const editCount = () => pend.size;
export const failedCount = () => failed.size;
export const isEdited = (u, g) => pend.has(keyOf(u, g));
export const isFailed = (u, g) => failed.has(keyOf(u, g));

// The user wants the cell so: an edit, or none when the unit reports it already.
export function setEdit(u, g, want) {
  const k = keyOf(u, g);
  failed.delete(k);
  if (want === current(u, g)) pend.delete(k);
  else pend.set(k, want);
}

// The unit took the cell's write and said so.
export function confirmEdit(u, g) {
  const k = keyOf(u, g);
  pend.delete(k);
  failed.delete(k);
}

// The unit did not take the cell's write of want: the edit stays, marked.
export function failEdit(u, g, want) {
  const k = keyOf(u, g);
  failed.add(k);
  if (!pend.has(k)) pend.set(k, want);
}

// Edits the units now report are done.
export function dropReported() {
  for (const [k, want] of [...pend]) {
    const [u, g] = cellOf(k);
    if (want === current(u, g)) pend.delete(k);
  }
}

export function clearEdits() {
  pend.clear();
  failed.clear();
}

// The edits as the changes of one write, removals first so a unit moving
// between groups is never in both; the write judges each anew, so the marks go.
export function startWrite() {
  const changes = [...pend].map(([k, member]) => {
    const [unit, group] = cellOf(k);
    return { unit, group, member };
  });
  changes.sort((a, b) => (a.member - b.member) || (a.unit - b.unit));  // the sort is stable
  failed.clear();
  return changes;
}

// A write ended: every edit still pending was not taken. Whether any is marked.
export function failRemaining() {
  for (const k of pend.keys()) failed.add(k);
  return failed.size > 0;
}

// The edits survive a reload or a closed page: kept per controller in the
// browser until written or dropped.
const KEEP_KEY = 'rux-dali-edits:';
let keptFor = null;  // the controller whose edits pend holds

export function keepEdits() {
  if (!S || keptFor === null) return;
  try {
    if (pend.size) localStorage.setItem(KEEP_KEY + keptFor, JSON.stringify([...pend]));
    else localStorage.removeItem(KEEP_KEY + keptFor);
  } catch { /* storage off, as in private browsing */ }
}

// With the first snapshot of a controller: its kept edits, if any, come back.
export function takeKeptEdits() {
  const addr = controllerAddr(S);
  if (addr === keptFor) return false;
  keptFor = addr;
  let kept = [];
  try {
    kept = JSON.parse(localStorage.getItem(KEEP_KEY + addr) || '[]');
  } catch { /* storage off, or not ours */ }
  if (!Array.isArray(kept)) return false;
  for (const entry of kept) {
    if (Array.isArray(entry) && typeof entry[0] === 'string' && /^\d+:\d+$/.test(entry[0])) pend.set(entry[0], !!entry[1]);
  }
  return pend.size > 0;
}

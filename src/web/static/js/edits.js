// The matrix's pending edits: the membership the user wants, kept until the
// units report it, and the cells whose last write a unit did not take.
import { S, controllerAddr } from './state.js';

export const pend = new Map();    // "unit:group" -> wanted membership, in first-set order
export const failed = new Set();  // keys whose last write the unit did not take

export const keyOf = (u, g) => u + ':' + g;

// What the unit reports now.
export const current = (u, g) => !!(S && S.units[u].groups & (1 << g));

// What the cell shows: the pending edit, else what the unit reports.
export function effective(u, g) {
  const k = keyOf(u, g);
  return pend.has(k) ? pend.get(k) : current(u, g);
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

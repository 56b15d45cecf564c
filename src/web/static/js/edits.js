// The matrix's pending edits: the membership the user wants, kept until the
// units report it, and the cells whose last write a unit did not take.
import { S } from './state.js';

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

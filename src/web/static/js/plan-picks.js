// The plan's lamps offered where a lamp is identified (the naming walk, the
// remap): those not placed yet, the room of the lamp placed last first, one
// tap each. The room is kept for the tab's life, so a reload keeps the order.
import { el } from './dom.js';
import { S } from './state.js';

const ROOM_KEY = 'rux-plan-room';
let lastRoom = sessionStorage.getItem(ROOM_KEY) || '';

export const hasPlan = s => !!(s && s.plan && s.plan.lamps && s.plan.lamps.length);

// The planned lamps never placed, the current room's first, each room in
// plan order. One placed before a re-addressing comes back with its lamp of
// the snapshot, so it is not offered.
export function unplacedLamps(s) {
  if (!hasPlan(s)) return [];
  const placed = s.plan.placements || {};
  const lamps = s.plan.lamps.filter(l => !placed[l.id]);
  return [...lamps.filter(l => l.room === lastRoom), ...lamps.filter(l => l.room !== lastRoom)];
}

const roomName = (s, id) => (s.plan.rooms.find(r => r.id === id) || {}).name || '';

// The planned lamp placed on the unit now; null when none is.
export function lampOn(s, unit) {
  if (!hasPlan(s)) return null;
  const placed = s.plan.placements || {};
  return s.plan.lamps.find(l => placed[l.id] && !placed[l.id].before && placed[l.id].unit === unit) || null;
}

export function notePlaced(lamp) {
  lastRoom = lamp.room;
  sessionStorage.setItem(ROOM_KEY, lastRoom);
}

// Fills list with one button per unplaced lamp, under the name of its room;
// rebuilt only when what it offers changes. The key of what it shows.
export function fillPlanPicks(list, shown, enabled, onPick) {
  const lamps = unplacedLamps(S);
  const key = lamps.map(l => l.id).join(',');
  if (key === shown) return key;
  let room = null;
  const items = [];
  for (const l of lamps) {
    if (l.room !== room) {
      room = l.room;
      items.push(el('li', { className: 'plan-room', textContent: roomName(S, room) }));
    }
    items.push(el('li', {}, el('button', {
      className: 'pick plan-pick', disabled: !enabled, onclick: () => onPick(l),
    }, el('b', {}, l.name), l.note ? ' — ' + l.note : '')));
    items.at(-1).firstChild.dataset.lamp = l.id;
  }
  list.replaceChildren(...items);
  return key;
}

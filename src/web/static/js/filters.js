// The "только найденные" boxes of the units and matrix tabs: unticked while
// no address has answered, ticked once lamps have, so that a column or a
// list shows the bus's lamps and not 64 addresses. A box the user changed
// keeps the user's choice.
import { lampsAnswered } from './state.js';

const touched = new WeakSet();

export function presentFilter(box, redraw) {
  box.addEventListener('change', () => {
    touched.add(box);
    redraw();
  });
}

// True when the box was ticked now, and the screen must be drawn whole.
export function tickOnceAnswered(box) {
  if (touched.has(box) || box.checked || !lampsAnswered()) return false;
  box.checked = true;
  touched.add(box);
  return true;
}

// Pointer gestures on the matrix. Mouse: press and drag paints, right button
// opens the cell menu. Touch: a tap toggles the cell, a long press opens the
// menu, a drag scrolls.
import { $ } from './dom.js';
import { effective } from './edits.js';
import { editCell, setHoverCol, setHoverRow } from './matrix.js';
import { openMenu } from './matrix-menu.js';

const LONG_PRESS_MS = 550;

let paintTo = null;  // what a mouse drag sets the cells it crosses to

const cellOf = t => {
  const cell = t && t.closest ? t.closest('.cell') : null;
  return cell ? { u: Number(cell.dataset.u), g: Number(cell.dataset.g) } : null;
};

export function buildMatrixGestures() {
  const body = $('mx-cells');
  let touch = null;
  body.addEventListener('pointerdown', ev => {
    const c = cellOf(ev.target);
    if (!c) return;
    if (ev.pointerType === 'mouse') {
      if (ev.button !== 0) return;
      ev.preventDefault();
      paintTo = !effective(c.u, c.g);
      editCell(c.u, c.g, paintTo);
      return;
    }
    touch = {
      c, x: ev.clientX, y: ev.clientY,
      timer: setTimeout(() => {
        touch = null;
        openMenu(c, ev.clientX, ev.clientY);
      }, LONG_PRESS_MS),
    };
  });
  body.addEventListener('pointermove', ev => {
    if (touch && Math.hypot(ev.clientX - touch.x, ev.clientY - touch.y) > 10) cancelTouch();
  });
  body.addEventListener('pointerup', () => {
    if (!touch) return;
    const { c } = touch;
    cancelTouch();
    editCell(c.u, c.g, !effective(c.u, c.g));
  });
  body.addEventListener('pointercancel', () => cancelTouch());
  function cancelTouch() {
    if (touch) clearTimeout(touch.timer);
    touch = null;
  }
  body.addEventListener('pointerover', ev => {
    const c = cellOf(ev.target);
    if (!c) return;
    setHoverCol(c.g);
    setHoverRow(c.u);
    if (paintTo !== null && ev.pointerType === 'mouse') editCell(c.u, c.g, paintTo);
  });
  body.addEventListener('contextmenu', ev => {
    const c = cellOf(ev.target);
    if (!c) return;
    ev.preventDefault();
    cancelTouch();
    openMenu(c, ev.clientX, ev.clientY);
  });
  document.addEventListener('pointerup', () => { paintTo = null; });
}

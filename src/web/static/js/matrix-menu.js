// The cell menu of the matrix: write one cell now, read its unit, undo its edit.
import { api } from './api.js';
import { $ } from './dom.js';
import { confirmEdit, current, effective, failEdit, isEdited, isFailed } from './edits.js';
import { editCell, renderMatrix } from './matrix.js';
import { toast } from './notices.js';
import { S } from './state.js';

let menuCell = null;

export function openMenu(c, x, y) {
  menuCell = c;
  const unit = S ? S.units[c.u] : { name: '' };
  const gname = S ? S.groups[c.g].name : '';
  $('menu-head').textContent = '№' + (c.u + 1) + ' ' + (unit.name || 'светильник ' + (c.u + 1)) +
    ' · группа ' + (c.g + 1) + (gname ? ' (' + gname + ')' : '') +
    ' → ' + (effective(c.u, c.g) ? 'входит' : 'не входит');
  const menu = $('cell-menu');
  menu.querySelector('[data-act="undo"]').disabled = !(isEdited(c.u, c.g) || isFailed(c.u, c.g));
  menu.hidden = false;
  const rect = menu.getBoundingClientRect();
  const w = Math.ceil(rect.width), h = Math.ceil(rect.height);
  menu.style.left = Math.max(8, Math.min(x, innerWidth - w - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, innerHeight - h - 8)) + 'px';
}

function closeMenu() {
  $('cell-menu').hidden = true;
  menuCell = null;
}

// One cell written and verified at once, outside the job slot.
async function writeCell(u, g) {
  const want = effective(u, g);
  const r = await api(`/api/unit/${u}/group`, { group: g, member: want });
  if (!r) return;
  const label = 'Светильник ' + (u + 1) + ', группа ' + (g + 1);
  if (r.verified) {
    confirmEdit(u, g);
    toast(label + ': записано и проверено' + (r.attempts > 1 ? ' (с ' + r.attempts + '-й попытки)' : ''), 'ok');
  } else {
    failEdit(u, g, want);
    toast(label + ': не принял изменение за 3 попытки', 'error');
  }
  renderMatrix();
}

function menuAction(act) {
  const c = menuCell;
  closeMenu();
  if (!c) return;
  if (act === 'write') writeCell(c.u, c.g);
  else if (act === 'read') api(`/api/unit/${c.u}/read`);
  else if (act === 'undo') editCell(c.u, c.g, current(c.u, c.g));
}

export function buildCellMenu() {
  const menu = $('cell-menu');
  for (const b of menu.querySelectorAll('button')) b.addEventListener('click', () => menuAction(b.dataset.act));
  document.addEventListener('pointerdown', ev => {
    if (!menu.hidden && !menu.contains(ev.target)) closeMenu();
  }, true);
  document.addEventListener('scroll', () => { if (!menu.hidden) closeMenu(); }, true);
  document.addEventListener('keydown', ev => { if (ev.key === 'Escape') closeMenu(); });
}

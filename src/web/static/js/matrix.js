// The group matrix tab: 64 units by 16 groups, pending edits over what the
// units report, and the write of all edits as one job.
import { kGroups, kUnits } from 'sqi';
import { api } from './api.js';
import { presence } from './cards.js';
import { $, el, intOr, setProp } from './dom.js';
import {
  clearEdits, current, dropReported, editCount, effective, failRemaining, failedCount, isFailed, keepEdits, setEdit,
  startWrite, takeKeptEdits,
} from './edits.js';
import { presentFilter, tickOnceAnswered } from './filters.js';
import { startJob } from './own-jobs.js';
import { S, jobRunning, lastJobId, toDraw } from './state.js';
import { drawnWhenShown } from './tabs.js';
import { CHANGES, counted } from './words.js';

const mxCells = [];     // [unit][group] -> cell
const mxRows = [];      // per unit: {head, row, num, name, dot}
const mxHeads = [];     // per group: {head, name, count}
let hoverCol = -1;
let hoverRow = -1;
// A matrix write this page started and whose end is still to be judged:
// the id of the last job seen before it and its number of changes.
let applyWait = null;

export function discardEdits() {
  clearEdits();
  renderMatrix();
}

// Whether unwritten edits may go: asks when there are any.
export function editsMayGo(what) {
  return editCount() === 0 || confirm('Не записано в светильники: ' + counted(editCount(), CHANGES) + '. ' + what + ' — правки пропадут. Продолжить?');
}

// The names are one column that sticks to the left edge and the group heads one
// row that sticks to the top: with a sticky head per row and per column, each
// drawing during a job spent most of its time placing 81 of them.
function buildMatrix() {
  const heads = el('div', { className: 'mx-heads' });
  for (let g = 0; g < kGroups; g++) {
    const h = {
      name: el('span', { className: 'gname' }),
      count: el('span', { className: 'gcount' }),
    };
    h.head = el('div', {
      className: 'ghead', title: 'Группа ' + (g + 1) + ': клик — пометить или снять всю колонку',
      onclick: () => toggleColumn(g),
      onpointerenter: () => setHoverCol(g),
    }, el('span', { className: 'mono', textContent: String(g + 1) }), h.name, h.count);
    mxHeads.push(h);
    heads.append(h.head);
  }
  const names = el('div', { className: 'mx-names' });
  const cells = el('div', { className: 'mx-cells', id: 'mx-cells' });
  for (let u = 0; u < kUnits; u++) {
    const r = {
      name: el('span', {
        className: 'name', tabIndex: 0, title: 'нажмите, чтобы переименовать',
        onfocus: () => editName(u),
      }),
      num: el('span', { className: 'num mono', textContent: String(u + 1) }),
      dot: el('span', { className: 'dot' }),
    };
    r.head = el('div', { className: 'rhead', onpointerenter: () => setHoverRow(u) }, r.num, r.name, r.dot,
      el('button', {
        className: 'tiny', textContent: '⟳', title: 'прочитать группы этого светильника с шины',
        onclick: () => api(`/api/unit/${u}/read`),
      }));
    r.row = el('div', { className: 'mx-row' });
    mxCells.push([]);
    for (let g = 0; g < kGroups; g++) {
      const cell = el('div', { className: 'cell' }, el('span', { className: 'box' }));
      cell.dataset.u = u;
      cell.dataset.g = g;
      mxCells[u].push(cell);
      r.row.append(cell);
    }
    mxRows.push(r);
    names.append(r.head);
    cells.append(r.row);
  }
  $('mx').addEventListener('pointerleave', () => {
    setHoverCol(-1);
    setHoverRow(-1);
  });
  $('mx').append(el('div', { className: 'mx-corner', textContent: 'Светильник' }), heads, names, cells);
}

// A row shows its name as text and becomes a field only while it is edited:
// 64 fields were the heaviest elements of the matrix's first drawing.
function editName(u) {
  const shown = mxRows[u].name;
  const input = el('input', {
    type: 'text', className: 'name', placeholder: 'без имени', spellcheck: false, autocomplete: 'off',
    value: shown.textContent,
    onchange: async () => {
      shown.textContent = input.value;
      if (!(await api(`/api/unit/${u}/name`, { name: input.value, note: '' }))) {
        shown.textContent = S.units[u].name;
        input.value = shown.textContent;
      }
    },
    onkeydown: ev => {
      if (ev.key === 'Escape') input.value = shown.textContent;
      if (ev.key === 'Enter' || ev.key === 'Escape') input.blur();
    },
    onblur: () => input.replaceWith(shown),
  });
  shown.replaceWith(input);
  input.focus();
}

export function setHoverCol(g) {
  if (g === hoverCol) return;
  const old = hoverCol;
  hoverCol = g;
  for (const col of [old, g]) {
    if (col < 0) continue;
    for (let u = 0; u < kUnits; u++) mxCells[u][col].classList.toggle('hcol', col === hoverCol);
    mxHeads[col].head.classList.toggle('hcol', col === hoverCol);
  }
}

// The row under the pointer is lit across its head and its cells, which are apart.
export function setHoverRow(u) {
  if (u === hoverRow) return;
  for (const row of [hoverRow, u]) {
    if (row < 0) continue;
    mxRows[row].head.classList.toggle('hrow', row === u);
    mxRows[row].row.classList.toggle('hrow', row === u);
  }
  hoverRow = u;
}

function paintCell(u, g) {
  const cell = mxCells[u][g];
  const cur = current(u, g), want = effective(u, g);
  let state = '', mark = '', title = '';
  if (isFailed(u, g)) {
    state = 'failed';
    mark = '!';
    title = want ? 'светильник не принял добавление в группу за три попытки'
      : 'светильник не вышел из группы за три попытки';
  } else if (want && !cur) {
    state = 'add';
    mark = '+';
  } else if (cur && !want) {
    state = 'remove';
    mark = '−';
  } else if (want && cur) {
    state = 'member';
    mark = '✓';
  }
  const blind = S && !S.units[u].groups_known;
  setProp(cell, 'className', 'cell ' + state + (blind ? ' blind' : '') + (g === hoverCol ? ' hcol' : ''));
  setProp(cell.firstChild, 'textContent', mark);
  setProp(cell, 'title', title);
}

// The user's edit of one cell, drawn at once.
export function editCell(u, g, want) {
  setEdit(u, g, want);
  paintCell(u, g);
  renderApplyBar();
}

const rowVisible = u => !mxRows[u].row.hidden;

function toggleColumn(g) {
  const rows = [];
  for (let u = 0; u < kUnits; u++) if (rowVisible(u)) rows.push(u);
  if (!rows.length) return;
  const all = rows.every(u => effective(u, g));
  for (const u of rows) editCell(u, g, !all);
}

function drawRow(i) {
  const u = S.units[i], r = mxRows[i];
  const onlyFound = $('mx-present').checked, onlyNamed = $('mx-named').checked;
  const hidden = (onlyFound && !u.present) || (onlyNamed && !u.name.trim());
  setProp(r.head, 'hidden', hidden);
  setProp(r.row, 'hidden', hidden);
  r.num.classList.toggle('dim', u.scanned && !u.present);
  setProp(r.name, 'textContent', u.name);
  setProp(r.name, 'title', (u.name ? u.name + ' — ' : '') + 'нажмите, чтобы переименовать');
  setProp(r.dot, 'className', 'dot ' + presence(u));
  setProp(r.dot, 'title', u.present ? 'светильник ответил на шине'
    : u.error ? u.error : u.scanned ? 'светильник не ответил' : 'светильник не опрашивался');
  for (let g = 0; g < kGroups; g++) paintCell(i, g);
}

// The heads of the changed groups and the rows of the changed units.
function drawMatrix(changes) {
  if (!S) return;
  // The table stays out of layout until a snapshot fills it: the empty one would be laid out and painted for nothing.
  setProp($('mx'), 'hidden', false);
  if (tickOnceAnswered($('mx-present'))) changes = null;
  for (const g of toDraw(changes, 'groups', kGroups)) {
    const gr = S.groups[g];
    setProp(mxHeads[g].name, 'textContent', gr.name || '');
    // The full name where the column cuts it.
    setProp(mxHeads[g].head, 'title', 'Группа ' + (g + 1) + (gr.name ? ' «' + gr.name + '»' : '') +
      ': нажмите — пометить или снять всю колонку');
    setProp(mxHeads[g].count, 'textContent', gr.members > 0 ? gr.members + ' шт.' : '');
  }
  for (const u of toDraw(changes, 'units', kUnits)) drawRow(u);
  renderApplyBar();
}

const showMatrix = drawnWhenShown('matrix', drawMatrix);

// changes: what the last snapshot changed (from keepSnapshot), or null to draw
// the whole matrix (after the edits or the filters changed). Edits the units
// now report are done, shown or not: the end of a write judges what is left.
export function renderMatrix(changes = null) {
  if (!S) return;
  if (takeKeptEdits()) changes = null;
  dropReported();
  setProp($('btn-scan'), 'disabled', jobRunning());
  showMatrix(changes);
}

function renderApplyBar() {
  const n = editCount(), f = failedCount(), running = jobRunning();
  setProp($('apply-text'), 'textContent', n === 0 ? 'Изменений нет'
    : running ? 'Осталось записать: ' + n + ' — идёт запись в светильники…'
      : f > 0 ? 'Не приняли изменение: ' + f + ' — отмечены сиреневым'
        : 'Не записано изменений: ' + n + '. «Записать» разошлёт их в светильники и проверит каждое чтением.');
  const btn = $('btn-apply');
  setProp(btn, 'textContent', f > 0 && !running ? 'Повторить незаписанные (' + f + ')' : 'Записать в светильники');
  setProp(btn, 'disabled', n === 0 || running);
  setProp($('btn-undo-all'), 'hidden', n === 0 || running);
  $('apply-bar').classList.toggle('dirty', n > 0);
  keepEdits();
}

// A job's progress changes what the scan and write buttons allow.
export function renderMatrixJob() {
  setProp($('btn-scan'), 'disabled', jobRunning());
  renderApplyBar();
}

async function applyMatrix() {
  const changes = startWrite();
  renderMatrix();
  // Waiting starts before the answer: the snapshot that ends the job may arrive first.
  const wait = { after: lastJobId(), total: changes.length };
  applyWait = wait;
  if (!(await startJob('/api/apply', { changes })) && applyWait === wait) applyWait = null;
}

// The end of a write is judged on a snapshot only: one that shows the job
// finished was built after it, so it already holds the units' last
// confirmations, while a job message or the POST answer may come before it.
// This write's job is the first apply job after the one seen at the start
// with as many steps as changes were sent.
export function endOfWrite(job) {
  const w = applyWait;
  if (!w || !job || job.kind !== 'apply' || job.running || job.id <= w.after || job.total !== w.total) return;
  applyWait = null;
  if (failRemaining()) renderMatrix();
}

// Export and import are seldom used, so their module loads on first use, not with the page.
const matrixFile = () => import('./matrix-file.js');

export function buildMatrixTab() {
  buildMatrix();
  for (const id of ['scan-from', 'scan-to']) $(id).max = kUnits;
  $('scan-to').value = kUnits;
  $('btn-export').addEventListener('click', async () => (await matrixFile()).exportMatrix());
  $('btn-import').addEventListener('click', () => $('import-file').click());
  $('import-file').addEventListener('change', async ev => {
    const file = ev.target.files[0];
    ev.target.value = '';
    if (file) await (await matrixFile()).importMatrix(file, renderMatrix);
  });
  $('btn-scan').addEventListener('click', () => startJob('/api/scan', {
    from: Math.max(1, intOr($('scan-from').value, 1)) - 1,
    to: Math.min(kUnits, intOr($('scan-to').value, kUnits)) - 1,
  }));
  presentFilter($('mx-present'), () => renderMatrix());
  $('mx-named').addEventListener('change', () => renderMatrix());
  $('btn-apply').addEventListener('click', applyMatrix);
  $('btn-undo-all').addEventListener('click', () => {
    if (editsMayGo('Отменить все правки')) discardEdits();
  });
  // A reload or a closed page asks while edits are unwritten (they are kept for the next visit as well).
  addEventListener('beforeunload', ev => {
    if (!editCount()) return;
    ev.preventDefault();
    ev.returnValue = '';
  });
}

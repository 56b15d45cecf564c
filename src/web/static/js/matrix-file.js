// Export of the matrix and the names to a "rux-dali-groups" file, and its
// import as names plus pending edits.
import { kGroups, kUnits } from 'sqi';
import { api } from './api.js';
import { downloadFile, fileTag } from './dom.js';
import { clearEdits, current, editCount, effective, isEdited, setEdit } from './edits.js';
import { toast } from './notices.js';
import { S, controllerAddr } from './state.js';
import { showTab } from './tabs.js';
import { LAMPS, LAMPS_OF, counted } from './words.js';

export async function exportMatrix() {
  if (!S) {
    toast('состояние ещё не загружено', 'error');
    return;
  }
  const controller = controllerAddr(S);
  const now = new Date();
  const doc = {
    format: 'rux-dali-groups',
    version: 1,
    app_version: S.version,
    controller,
    exported_at: now.toISOString(),
    includes_unsaved: editCount() > 0,
    groups: S.groups.map((gr, g) => ({ index: g, number: g + 1, name: gr.name || '' })),
    units: S.units.map((u, i) => {
      const groups = [];
      let mask = 0, edited = false;
      for (let g = 0; g < kGroups; g++) {
        if (isEdited(i, g)) edited = true;
        if (!effective(i, g)) continue;
        groups.push(g + 1);
        mask |= 1 << g;
      }
      return {
        index: i, number: i + 1, name: u.name || '', note: u.note || '', groups, mask,
        groups_known: u.groups_known || edited, present: u.present,
      };
    }),
  };
  const blob = new Blob([JSON.stringify(doc, null, 2)], { type: 'application/json;charset=utf-8' });
  downloadFile('rux-dali-groups_' + fileTag(controller) + '_' + now.toISOString().slice(0, 10) + '.json', blob);
  const told = 'Экспортировано: ' + counted(doc.units.filter(u => u.mask).length, LAMPS) + ' с группами';
  // Only the bus as it stands is as built: a file with unsaved edits is a plan.
  if (doc.includes_unsaved) {
    toast(told + '; с неприменёнными правками, схема сдачи не обновлена', 'ok');
    return;
  }
  const taken = await api('/api/baseline');
  toast(told + (taken ? '; схема сдачи запомнена' : ''), 'ok');
}

function maskOf(e) {
  if (Array.isArray(e.groups)) {
    let mask = 0;
    for (const n of e.groups) if (Number.isInteger(n) && n >= 1 && n <= kGroups) mask |= 1 << (n - 1);
    return mask;
  }
  return typeof e.mask === 'number' ? e.mask & 0xffff : 0;
}

// redraw draws the matrix with the imported edits.
export async function importMatrix(file, redraw) {
  let doc;
  try {
    doc = JSON.parse(await file.text());
  } catch (e) {
    toast('файл не разобрался как JSON — это не файл экспорта матрицы', 'error');
    return;
  }
  if (!doc || typeof doc !== 'object' || doc.format !== 'rux-dali-groups' || !Array.isArray(doc.units)) {
    toast('это не файл матрицы групп RUX DALI', 'error');
    return;
  }
  const validIndex = (e, n) => e && Number.isInteger(e.index) && e.index >= 0 && e.index < n;
  const text = v => (typeof v === 'string' ? v : '');
  const lamps = doc.units.filter(e => validIndex(e, kUnits) && (text(e.name).trim() || text(e.note).trim()))
    .map(e => ({ index: e.index, name: text(e.name), note: text(e.note) }));
  const groups = (Array.isArray(doc.groups) ? doc.groups : [])
    .filter(e => validIndex(e, kGroups) && text(e.name).trim())
    .map(e => ({ index: e.index, name: e.name }));
  if (lamps.length || groups.length) await api('/api/names', { lamps, groups });

  clearEdits();
  let changes = 0, skipped = 0, blind = 0;
  for (const e of doc.units) {
    if (!validIndex(e, kUnits)) continue;
    const mask = maskOf(e);
    if (e.groups_known === false && mask === 0) {
      skipped++;
      continue;
    }
    if (S && !S.units[e.index].groups_known) blind++;
    for (let g = 0; g < kGroups; g++) {
      const want = !!(mask & (1 << g));
      if (want === current(e.index, g)) continue;
      setEdit(e.index, g, want);
      changes++;
    }
  }
  redraw();
  showTab('matrix');
  const parts = [];
  if (lamps.length + groups.length) parts.push('имён: ' + (lamps.length + groups.length));
  parts.push(changes ? 'правок в матрице: ' + changes + ' — нажмите «Записать в светильники»'
    : 'матрица уже совпадает с файлом');
  if (skipped > 0) parts.push('пропущено строк без данных: ' + skipped);
  toast('Импорт — ' + parts.join(', '), changes ? 'warn' : 'ok');
  if (blind) {
    toast('У ' + counted(blind, LAMPS_OF) + ' текущие группы не читались с шины — правки посчитаны' +
      ' от пустого состояния. Если это не то, что нужно, сначала «Считать с шины».', 'warn');
  }
}

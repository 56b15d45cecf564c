// The log tab: the controller traffic as it happens, at most LOG_MAX lines.
import { $, day, el, setProp } from './dom.js';
import { downloadLogCSV } from './log-csv.js';
import { S } from './state.js';
import { isShown, onTabShown } from './tabs.js';

const LOG_MAX = 2000;

// Entries that came while the tab was hidden: they go on the screen when it is shown.
let unseen = [];

let scrollQueued = false;
function scrollLog() {
  if (scrollQueued || !$('log-scroll').checked) return;
  scrollQueued = true;
  requestAnimationFrame(() => {
    scrollQueued = false;
    const box = $('log');
    box.scrollTop = box.scrollHeight;
  });
}

// The time of an entry, with its date when that is not today's.
const stamp = e => (e.date && e.date !== day(new Date()) ? e.date + ' ' : '') + e.time;

export function addLog(entries) {
  if (!isShown('log')) {
    unseen.push(...entries);
    if (unseen.length > LOG_MAX) unseen = unseen.slice(-LOG_MAX);
    return;
  }
  appendLog(entries);
}

function appendLog(entries) {
  const box = $('log');
  const hex = $('log-hex').checked;
  for (const e of entries) {
    if (!e) continue;
    const line = el('div', null,
      el('span', { className: 'dim', textContent: stamp(e) }), ' ',
      el('span', { className: 'k-' + e.kind, textContent: e.text }));
    if (e.hex && hex) line.append('   ', el('span', { className: 'dim', textContent: e.hex }));
    box.append(line);
  }
  while (box.childElementCount > LOG_MAX) box.firstElementChild.remove();
  scrollLog();
}

export function renderLogHint() {
  setProp($('log-hint'), 'textContent', 'RUX DALI ' + S.version + ' · настройки: ' + S.config_path);
}

export function buildLog() {
  $('btn-log-clear').addEventListener('click', () => $('log').replaceChildren());
  $('btn-log-csv').addEventListener('click', downloadLogCSV);
  $('btn-report').addEventListener('click', () => window.open('/report.html', '_blank'));
  $('log-scroll').addEventListener('change', scrollLog);
  onTabShown('log', () => {
    const entries = unseen;
    unseen = [];
    appendLog(entries);
  });
}

// The handover report: what is built on the bus of the controller the service
// points at, as one page to print or save as PDF. Drawn once from the state
// document and the traffic log; what the service does not know says so.
import { getJSON, wholeLog } from './api.js';
import { $, dateTime, el } from './dom.js';
import { GROUPS, MAXLVL, controllerAddr, driftText, lampList, lampsOf, missingLamps } from './state.js';
import { LAMPS, counted, duration } from './words.js';

const NO_DATA = 'нет данных';
const pct = v => Math.round(Math.min(v, MAXLVL) / MAXLVL * 100) + '%';

const cell = (tag, text, className = '') => el(tag, { textContent: text, className });
const row = (tag, texts) => el('tr', null, ...texts.map(t => cell(tag, t)));

function table(className, head, rows) {
  const t = el('table', { className }, el('tbody', null, ...rows));
  if (head) t.prepend(el('thead', null, head));
  return t;
}

const section = (title, ...body) => [el('h2', { textContent: title }), ...body];
const none = text => el('p', { className: 'none', textContent: text });
const factCells = ([k, v]) => [cell('th', k), cell('td', v === '' || v === undefined ? NO_DATA : String(v))];

// Two records side by side in each row: the sheet is wide and its height is what runs out.
const pairs = list => Array.from({ length: Math.ceil(list.length / 2) }, (_, i) => list.slice(2 * i, 2 * i + 2));

// With a plan the report is the plan against what was built: every
// deviation first, then the planned lamps room by room.
function planSection(s) {
  if (!s.plan || !s.plan_check) return [];
  const c = s.plan_check;
  const checks = new Map(c.lamps.map(l => [l.lamp, l]));
  const deviations = c.deviations.length
    ? el('ul', { id: 'report-plan-deviations', className: 'bad' }, ...c.deviations.map(d => el('li', { textContent: d })))
    : el('p', { id: 'report-plan-deviations', textContent: 'Отклонений от плана нет.' });
  const groups = l => l.groups.map(g => g + 1).join(', ');
  const rows = s.plan.rooms.flatMap(room => s.plan.lamps.filter(l => l.room === room.id).map((l, i) => {
    const check = checks.get(l.id) || {};
    return el('tr', { className: check.groups_ok && check.name_ok ? '' : 'bad' }, cell('td', i === 0 ? room.name : ''), cell('td', l.name, 'n'),
      cell('td', check.unit >= 0 ? String(check.unit + 1) : '—'), cell('td', groups(l)), cell('td', check.text || ''));
  }));
  const counts = `Светильников по плану: ${s.plan.lamps.length}, размещено ${c.placed}, группы верны ${c.groups_ok}; ` +
    `выключателей по плану: ${s.plan.switches.length}, привязано ${c.switches_bound}, проверено ${c.switches_checked}.`;
  return section('Сверка с планом', el('p', { textContent: counts }), deviations,
    table('plan-rooms', row('th', ['Помещение', 'Светильник', 'Адрес', 'Группы по плану', 'На шине']), rows));
}

function controllerSection(s) {
  const b = s.bus || {}, st = s.status || {};
  const facts = [
    ['Адрес', controllerAddr(s)],
    ['Связь', st.connected ? 'подключено' : 'нет связи' + (st.last_error ? ': ' + st.last_error : '')],
    ['Прошивка', b.firmware],
    ['Серийный номер', b.serial],
    ['Время работы (как сообщает контроллер)', b.uptime ? duration(b.uptime) : ''],
    ['Вход 16', b.mode_known ? (b.is_dali ? 'шина DALI' : 'не в режиме DALI') : ''],
    ['Шина отвечает', b.ready_known ? (b.ready ? 'да' : 'нет') : ''],
    ['Последний опрос шины', b.checked_at],
  ];
  return section('Контроллер', table('facts', null, pairs(facts).map(p => el('tr', null, ...p.flatMap(factCells)))));
}

function unitState(u) {
  if (u.scanned && !u.present) return 'не отвечает';
  if (u.real_known && u.real_silent) return 'молчит при проверке';
  if (u.real_known) return u.real_on ? 'горит, ' + pct(u.real_level) : 'погашен';
  return 'на шине';
}

// The lamps of this bus only: the empty addresses are no part of a handover.
function unitsSection(s) {
  const b = s.bus || {};
  const units = lampsOf(s);
  const missing = missingLamps(s);
  const countText = b.count_known ? String(b.count) : NO_DATA;
  const out = [el('p', null, `Светильников на шине: ${units.length} (подсчёт контроллера: ${countText}).`)];
  if (missing.length) out.push(el('p', { className: 'bad', textContent: 'Не отвечают: ' + missing.length + ' — ' + lampList(missing) }));
  if (!units.length) return section('Светильники и группы', ...out, none('Ни один адрес шины не ответил.'));
  const groupHead = Array.from({ length: GROUPS }, (_, g) => cell('th', String(g + 1), 'g'));
  const head = el('tr', null, cell('th', '№'), cell('th', 'Имя'), ...groupHead, cell('th', 'Состояние'));
  const rows = units.map(u => el('tr', null, cell('td', String(u.index + 1)), cell('td', u.name || '', 'n'),
    ...Array.from({ length: GROUPS }, (_, g) => cell('td', !u.groups_known ? '?' : (u.groups >> g) & 1 ? '✓' : '', 'g')),
    cell('td', unitState(u))));
  out.push(el('div', { className: 'wide' }, table('matrix', head, rows)));
  out.push(el('p', { className: 'sub', textContent: '✓ — в группе; ? — группы светильника не читались.' }));
  return section('Светильники и группы', ...out);
}

function groupsSection(s) {
  const groups = s.groups.filter(g => g.name || g.members);
  if (!groups.length) return section('Группы', none('Группы не названы и пусты.'));
  const head = ['Группа', 'Имя', 'Светильников'];
  return section('Группы', table('groups', row('th', groups.length > 1 ? [...head, ...head] : head),
    pairs(groups).map(p => row('td', p.flatMap(g => [String(g.index + 1), g.name || '', String(g.members)])))));
}

function switchesSection(s) {
  const inputs = s.switches.filter(sw => sw.bound || sw.name || (sw.mode_known && sw.mode === 9));
  if (!inputs.length) return section('Выключатели', none('Привязанных выключателей нет или входы не опрашивались.'));
  // The checklist covers switches bound to a DALI lamp or group.
  const check = sw => sw.check ? `${sw.check_text} (${sw.check_at})`
    : sw.bound && (sw.ctrl_obj === 2 || sw.ctrl_obj === 3) ? 'не проверялся' : '';
  return section('Выключатели', table('switches', row('th', ['Вход', 'Название', 'Режим', 'Управляет', 'Проверка нажатием']),
    inputs.map(sw => row('td', [String(sw.num), sw.name || '', sw.mode_known ? sw.mode_name : NO_DATA,
      sw.bound ? sw.target || '' : sw.error || 'не привязан', check(sw)]))));
}

// The background verification's last pass, and each unit's last read-back.
function verificationSection(s) {
  const v = s.verify;
  if (!v) return section('Фоновая проверка', none('Проверок ещё не было: ' + NO_DATA + '.'));
  const silent = lampsOf(s).filter(u => u.real_known && u.real_silent);
  const text = `Последняя проверка ${v.at}: опрошено ${counted(v.read, LAMPS)}, не ответили ${v.silent}.` +
    (silent.length ? ' Молчат при проверке: ' + lampList(silent) + '.' : '');
  return section('Фоновая проверка', el('p', { textContent: text }));
}

// The as-built baseline and the drift watch's last word on each unit.
function driftSection(s) {
  const title = 'Сверка со схемой сдачи';
  if (!s.baseline_at) {
    return section(title, none('Схема сдачи не запомнена: она запоминается, когда группы записаны без ошибок или матрица экспортирована.'));
  }
  const inBaseline = s.units.filter(u => u.baseline_groups !== undefined).length;
  const d = s.drift;
  const text = `Схема сдачи от ${dateTime(new Date(s.baseline_at))}, в ней ${counted(inBaseline, LAMPS)}. ` +
    (d ? `Последняя сверка ${d.at}: проверено ${d.checked}, отличаются ${d.drifted}.` : 'Сверок с шиной ещё не было.');
  const drifted = s.units.filter(u => u.drift);
  if (!drifted.length) return section(title, el('p', { textContent: text }));
  return section(title, el('p', { textContent: text }), table('', row('th', ['№', 'Название', 'Отличие']),
    drifted.map(u => row('td', [String(u.index + 1), u.name || '', driftText(u)]))));
}

// The failures of the link, and the controller's refusals among the replies.
// A read that an empty address or group leaves unanswered, or whose lamps
// answer differently, is no error: it is how the service learns which
// addresses are lamps, and the lamp table shows the silent ones. A reply
// carries its request's flag, the frame's third byte: 00 for a read.
const silentRead = e => /\((0xF1|0xF2)\)$/.test(e.text) && (e.hex || '').split(' ')[2] === '00';
const isErrorLine = e => e.kind === 'error' || (e.kind === 'rx' && e.text.includes('ОШИБКА') && !silentRead(e));

function errorsSection(log) {
  if (!Array.isArray(log)) return section('Ошибки в журнале обмена', none('Журнал не загрузился: ' + NO_DATA + '.'));
  const lines = log.filter(isErrorLine);
  if (!lines.length) return section('Ошибки в журнале обмена', none(`Ошибок нет (записей в журнале: ${log.length}).`));
  // Errors repeat: each text once, with how often and when last.
  const byText = new Map();
  for (const e of lines) {
    const seen = byText.get(e.text) || { n: 0 };
    byText.set(e.text, { n: seen.n + 1, last: ((e.date ? e.date + ' ' : '') + e.time).replace(/\.\d+$/, '') });
  }
  return section('Ошибки в журнале обмена', table('log', row('th', ['Последний раз', 'Раз', 'Запись']),
    [...byText].map(([text, e]) => el('tr', null, cell('td', e.last, 't'), cell('td', String(e.n)), cell('td', text)))));
}

// Where and between whom the handover is: typed once per controller and kept
// in the service's settings, or written in by hand on the printed sheet; then the signatures.
const HANDOVER = [['object', 'Объект'], ['customer', 'Заказчик'], ['installer', 'Монтажник']];

function signatures(names) {
  const fields = {};
  const save = () => fetch('/api/report/handover', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(Object.fromEntries(HANDOVER.map(([key]) => [key, fields[key].value]))),
  }).then(res => { $('report-status').textContent = res.ok ? 'Сохранено.' : 'Не сохранилось: сервис ответил ' + res.status + '.'; },
    () => { $('report-status').textContent = 'Не сохранилось: нет связи с сервером RUX DALI.'; });
  const field = (key, label) => {
    fields[key] = el('input', { type: 'text', id: 'handover-' + key, className: 'line', value: names?.[key] || '', onchange: save,
      autocomplete: 'off', ariaLabel: label });
    return el('label', { className: 'sign' }, el('span', { textContent: label }), fields[key]);
  };
  const line = label => el('div', { className: 'sign' }, el('span', { textContent: label }), el('span', { className: 'line' }));
  return section('Сдача', ...HANDOVER.map(([key, label]) => field(key, label)), el('div', { className: 'signs' },
    line('Сдал (подпись, дата)'), line('Принял (подпись, дата)')));
}

async function loadState() {
  try {
    const res = await fetch('/api/state');
    if (res.status === 401) return { error: 'Нужен вход: войдите на главной странице и откройте отчёт снова.' };
    return res.ok ? { state: await res.json() } : { error: 'Сервис ответил ошибкой ' + res.status + '.' };
  } catch (e) {
    return { error: 'Нет связи с сервером RUX DALI.' };
  }
}

async function draw() {
  $('btn-print').addEventListener('click', () => window.print());
  const { state: s, error } = await loadState();
  if (!s) {
    $('report-status').textContent = error;
    return;
  }
  const log = await wholeLog();
  const names = await getJSON('/api/report/handover');
  const made = new Date();
  $('report').replaceChildren(
    el('h1', { textContent: 'Отчёт о сдаче освещения DALI' }),
    el('p', { className: 'sub', textContent: `Контроллер ${controllerAddr(s)} · составлен ${dateTime(made)} · RUX DALI ${s.version}` }),
    ...planSection(s), ...controllerSection(s), ...unitsSection(s), ...groupsSection(s), ...switchesSection(s),
    ...verificationSection(s), ...driftSection(s), ...errorsSection(log), ...signatures(names));
  document.title = `Отчёт DALI ${controllerAddr(s)} ${dateTime(made)}`;
  $('report-status').textContent = 'Готово к печати.';
  document.body.dataset.ready = 'yes';
}

draw();

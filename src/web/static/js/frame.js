// The frame of the page: the header with the connection controls and the bus
// area, the settings warning and the build stamp.
import { kDaliInput, kDefaultPort, kUnits } from 'sqi';
import { api } from './api.js';
import { openReinit } from './dialogs.js';
import { $, dateTime, el, focused, intOr, setProp } from './dom.js';
import { discardEdits, editsMayGo } from './matrix.js';
import { toast } from './notices.js';
import { S, lampList, missingLamps } from './state.js';
import { LAMPS, counted } from './words.js';

let busButtons = null;

// The input that carries the bus, as people count the inputs.
const DALI_INPUT = 'вход ' + (kDaliInput + 1);

function renderConn() {
  const st = S.status;
  const dot = $('dot');
  setProp(dot, 'className', 'dot ' + (st.connected ? 'on' : st.enabled ? 'wait' : 'off'));
  setProp(dot, 'title', st.connected ? 'подключено к ' + st.addr
    : st.enabled ? 'идёт подключение: ' + (st.last_error || st.addr) : 'нет подключения');
  setProp($('btn-disconnect'), 'disabled', !st.enabled);
}

// The address fields follow the link, also when another page or a script
// pointed it elsewhere; a field being typed in is left alone.
let shownAddr = null;
function followLink() {
  const addr = S.status.addr || '';
  if (addr === shownAddr) return;
  const at = addr.lastIndexOf(':');
  if (at <= 0 || focused($('host')) || focused($('port'))) return;
  shownAddr = addr;
  $('host').value = addr.slice(0, at).replace(/^\[|\]$/g, '');
  $('port').value = addr.slice(at + 1);
}

// An emptied host field takes the stored controller again with the next snapshot.
function refillHost() {
  followLink();
  const host = $('host');
  if (!host.value && !focused(host) && S.controller && S.controller.host) host.value = S.controller.host;
}

// The server keeps changes it could not write to the settings file and says why.
function renderSaveError() {
  const b = $('save-error');
  setProp(b, 'hidden', !S.save_error);
  setProp(b, 'title', S.save_error || '');
}

function portValue() {
  const p = intOr($('port').value, 0);
  return p === 0 ? kDefaultPort : p;
}

// Connects to the host field's controller on the port field's port. Edits
// made for one controller mean nothing on another, so they go.
export function connect() {
  const host = $('host').value.trim();
  if (!host) {
    toast('укажите адрес контроллера', 'error');
    return;
  }
  if (!editsMayGo('Подключение')) return;
  discardEdits();
  api('/api/connect', { host, port: portValue(), save: true });
}

const badge = (text, kind) => el('span', { className: 'badge ' + kind, textContent: text });
let busKey = null;  // the badges the bus area shows, as text

// The bus area's badges: [text, kind] pairs, and whether the buttons follow.
function busBadges() {
  const st = S.status, b = S.bus || {};
  if (!st.connected) return { items: [[st.last_error ? 'нет связи: ' + st.last_error : 'нет подключения', 'bad']] };
  const items = [];
  if (b.firmware) items.push(['прошивка ' + b.firmware, '']);
  if (b.mode_known) items.push(b.is_dali ? [DALI_INPUT + ': шина DALI', 'ok'] : [DALI_INPUT + ' не в режиме DALI', 'warn']);
  if (b.ready_known) items.push(b.ready ? ['шина отвечает', 'ok'] : ['шина не отвечает', 'bad']);
  const live = b.is_dali && b.ready_known && b.ready;
  if (b.counting_since) {
    items.push(['идёт опрос шины: ' + clock(Date.now() - b.counting_since), 'warn']);
  } else if (live && b.count_known) {
    items.push(['на шине ' + counted(b.count, LAMPS), b.count > 0 ? 'ok' : 'warn']);
  }
  const missing = missingLamps();
  if (missing.length) items.push(['не отвечают: ' + missing.length + ' — ' + lampList(missing), 'bad']);
  return { items, urgent: (b.ready_known && !b.ready) || !b.is_dali };
}

const clock = ms => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
};

// A running count's time goes on between snapshots.
let countTicker = 0;
function tickCount() {
  const counting = !!(S.bus && S.bus.counting_since);
  if (counting && !countTicker) countTicker = setInterval(renderBus, 1000);
  if (!counting && countTicker) {
    clearInterval(countTicker);
    countTicker = 0;
  }
}

function renderBus() {
  const bus = busBadges();
  const key = JSON.stringify(bus);
  if (key === busKey) return;
  busKey = key;
  const badges = bus.items.map(([text, kind]) => badge(text, kind));
  if (!S.status.connected) {
    $('bus').replaceChildren(...badges);
    return;
  }
  busButtons.enable.className = 'small' + (bus.urgent ? ' primary' : '');
  $('bus').replaceChildren(...badges, busButtons.enable, busButtons.probe, busButtons.reinit);
}

function renderStamp() {
  const d = S.build_time ? new Date(S.build_time) : null;
  setProp($('stamp-ver'), 'textContent', 'сборка ' + (S.version || '—'));
  setProp($('stamp-time'), 'textContent', d && !Number.isNaN(d.getTime())
    ? dateTime(d)
    : 'из исходников');
  setProp($('stamp'), 'title', 'RUX DALI ' + S.version + (S.build_time ? ', собрана ' + S.build_time : ''));
}

// changes: what the last snapshot changed (from keepSnapshot); the header is
// drawn again only when its part of the snapshot did.
export function renderFrame(changes) {
  refillHost();
  // The missing lamps of the bus area are the units'.
  if (changes.units.length) renderBus();
  if (!changes.frame) return;
  renderConn();
  renderSaveError();
  renderBus();
  tickCount();
  renderStamp();
}

// The first snapshot fills the connection fields with the stored controller.
export function fillController() {
  const c = S.controller || {};
  if (c.host && !focused($('host'))) $('host').value = c.host;
  if (c.port && !focused($('port'))) $('port').value = c.port;
}

export function buildFrame() {
  busButtons = {
    enable: el('button', {
      textContent: 'Поднять шину',
      title: 'Переводит ' + DALI_INPUT + ' в режим DALI и поднимает шину; ШИМ-канал 1 становится линией TX. ' +
        'Нужна после каждого перезапуска контроллера: режим входа он хранит постоянно, а инициализацию шины — только до перезапуска.',
      onclick: () => api('/api/bus/enable'),
    }),
    probe: el('button', {
      className: 'small',
      textContent: 'Пересчитать лампы',
      title: 'Контроллер обойдёт все ' + kUnits + ' адреса (до полутора минут на полной шине), затем сервис спросит каждый адрес, ' +
        'отвечает ли он (около 3 с). Группы и адреса сохранятся, но каждый найденный светильник мигнёт и останется выключенным.',
      onclick: () => {
        if (confirm('Пересчёт ламп: каждый светильник мигнёт и погаснет.\nНастройки групп при этом не теряются. Продолжить?')) {
          api('/api/bus/probe');
        }
      },
    }),
    reinit: el('button', {
      className: 'small',
      textContent: 'Переадресация…',
      title: 'полная переадресация шины — стирает группы в светильниках',
      onclick: openReinit,
    }),
  };
  $('port').value = kDefaultPort;
  $('btn-connect').addEventListener('click', connect);
  $('host').addEventListener('keydown', ev => { if (ev.key === 'Enter') connect(); });
  $('btn-disconnect').addEventListener('click', () => api('/api/disconnect'));
}

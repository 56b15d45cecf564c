'use strict';
// The page of RUX DALI: shows the last snapshot of the installation, follows
// the event stream and drives everything through the JSON API. Every text
// that comes from the server or from a file is put in as text, never as markup.
(() => {
  const UNITS = 64, GROUPS = 16, PORTS = 35, MAXLVL = 254, DALI_RX_PORT = 15;
  const TABS = ['units', 'groups', 'matrix', 'switches', 'log'];
  const TAB_KEY = 'rux-dali-tab';
  const LOG_MAX = 2000;
  const SLIDER_DELAY_MS = 220;
  const LONG_PRESS_MS = 550;
  const STREAM_RETRY_MS = 2000;

  let S = null;                 // last snapshot; nothing renders until it exists
  let dismissedJob = 0;
  // A matrix write this page started and whose end is still to be judged:
  // the id of the last job seen before it and its number of changes.
  let applyWait = null;
  const pend = new Map();       // "unit:group" -> wanted membership, in first-set order
  const failed = new Set();     // keys whose last write the unit did not take
  let paintTo = null;
  let hoverCol = -1;
  let menuCell = null;

  const $ = id => document.getElementById(id);

  // Builds an element; properties are set as DOM properties (so text stays
  // text), "on…" keys become listeners, children are nodes or plain strings.
  function el(tag, props, ...kids) {
    const e = document.createElement(tag);
    for (const k in props || {}) {
      if (k.startsWith('on')) e.addEventListener(k.slice(2), props[k]);
      else e[k] = props[k];
    }
    e.append(...kids);
    return e;
  }

  const focused = e => document.activeElement === e;
  function setField(input, v) {
    if (!focused(input) && input.value !== v) input.value = v;
  }
  const pct = v => Math.round(v / MAXLVL * 100);
  function intOr(text, dflt) {
    const n = parseInt(text, 10);
    return Number.isNaN(n) ? dflt : n;
  }

  // ---- API and notices ----

  async function api(path, body) {
    let res, text;
    try {
      res = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body || {}),
      });
      text = await res.text();
    } catch (e) {
      toast('сеть недоступна: ' + e.message, 'error');
      return null;
    }
    let data;
    try {
      data = text === '' ? {} : JSON.parse(text);
    } catch (e) {
      toast('сеть недоступна: ' + e.message, 'error');
      return null;
    }
    if (res.status < 200 || res.status > 299) {
      const msg = data && typeof data.error === 'string' ? data.error : '';
      toast(msg || 'ошибка ' + res.status, 'error');
      return null;
    }
    return data;
  }

  async function getJSON(path) {
    try {
      const res = await fetch(path);
      return res.ok ? await res.json() : null;
    } catch {
      return null;
    }
  }

  function toast(text, kind) {
    const t = el('div', { className: 'toast ' + (kind || 'info'), textContent: text });
    $('toasts').append(t);
    setTimeout(() => {
      t.classList.add('out');
      setTimeout(() => t.remove(), 300);
    }, kind === 'error' ? 7000 : 3500);
  }

  // ---- event stream ----

  function openStream() {
    const es = new EventSource('/api/stream');
    es.onopen = () => { $('stream-lost').hidden = true; };
    es.onmessage = ev => {
      let m;
      try {
        m = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (!m || typeof m !== 'object') return;
      if (m.type === 'state') applyState(m.data);
      else if (m.type === 'log') addLog([m.data]);
      else if (m.type === 'job') onJobMessage(m.data);
      else if (m.type === 'toast' && m.data) toast(String(m.data.text), m.data.kind);
    };
    es.onerror = () => {
      $('stream-lost').hidden = false;
      // The browser retries a dropped stream itself; one it gave up on is reopened here.
      if (es.readyState === EventSource.CLOSED) setTimeout(openStream, STREAM_RETRY_MS);
    };
  }

  // ---- tabs ----

  const validTab = name => (TABS.includes(name) ? name : null);

  function initialTab() {
    const frag = location.hash.slice(1);
    if (frag) return validTab(frag) || 'units';
    let stored = null;
    try {
      stored = localStorage.getItem(TAB_KEY);
    } catch { /* storage off, as in private browsing */ }
    return validTab(stored) || 'units';
  }

  function showTab(name) {
    const tab = validTab(name) || 'units';
    for (const b of $('tabs').children) b.classList.toggle('active', b.dataset.tab === tab);
    for (const t of TABS) $('tab-' + t).classList.toggle('active', t === tab);
    try {
      localStorage.setItem(TAB_KEY, tab);
    } catch { /* storage off, as in private browsing */ }
    if (location.hash !== '#' + tab) history.replaceState(null, '', '#' + tab);
    if (tab === 'log') scrollLog();
  }

  // ---- snapshot ----

  function applyState(s) {
    if (!s || !Array.isArray(s.units)) return;
    const first = !S;
    if (first && s.job && !s.job.running) dismissedJob = s.job.id;
    S = s;
    renderConn();
    renderSaveError();
    renderBus();
    renderUnits();
    renderGroups();
    renderMatrix();
    renderSwitches();
    applyJob(s.job, true);
    $('log-hint').textContent = 'RUX DALI ' + s.version + ' · настройки: ' + s.config_path;
    renderStamp();
    if (first) {
      const c = s.controller || {};
      if (c.host && !focused($('host'))) $('host').value = c.host;
      if (c.port && !focused($('port'))) $('port').value = c.port;
      performance.mark('rux-first-state');
    }
  }

  // ---- header: connection and bus ----

  function renderConn() {
    const st = S.status;
    const dot = $('dot');
    dot.className = 'dot ' + (st.connected ? 'on' : st.enabled ? 'wait' : 'off');
    dot.title = st.connected ? 'подключено к ' + st.addr
      : st.enabled ? 'идёт подключение: ' + (st.last_error || st.addr) : 'нет подключения';
    $('btn-disconnect').disabled = !st.enabled;
    const host = $('host');
    if (!host.value && !focused(host) && S.controller && S.controller.host) host.value = S.controller.host;
  }

  // The server keeps changes it could not write to the settings file and says why.
  function renderSaveError() {
    const b = $('save-error');
    b.hidden = !S.save_error;
    b.title = S.save_error || '';
  }

  function portValue() {
    const p = intOr($('port').value, 0);
    return p === 0 ? 1824 : p;
  }

  function connect() {
    const host = $('host').value.trim();
    if (!host) {
      toast('укажите адрес контроллера', 'error');
      return;
    }
    discardEdits();
    api('/api/connect', { host, port: portValue(), save: true });
  }

  const busButtons = {
    enable: el('button', {
      textContent: 'Поднять шину',
      title: 'Команда 0x08: переводит вход 16 в режим DALI и поднимает шину; ШИМ-канал 1 становится линией TX. ' +
        'Нужна после каждого перезапуска контроллера: режим входа он хранит постоянно, а инициализацию шины — только до перезапуска.',
      onclick: () => api('/api/bus/enable'),
    }),
    probe: el('button', {
      className: 'small',
      textContent: 'Пересчитать лампы',
      title: 'Контроллер обойдёт все 64 адреса. Группы и адреса сохранятся, но каждый найденный светильник мигнёт ' +
        'и останется выключенным. На полной шине — до полутора минут.',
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
      onclick: () => {
        $('reinit-word').value = '';
        $('reinit-dlg').hidden = false;
        $('reinit-word').focus();
      },
    }),
  };

  function badge(text, kind) {
    return el('span', { className: 'badge ' + kind, textContent: text });
  }

  function renderBus() {
    const st = S.status, b = S.bus || {};
    if (!st.connected) {
      $('bus').replaceChildren(badge(st.last_error ? 'нет связи: ' + st.last_error : 'нет подключения', 'bad'));
      return;
    }
    const items = [];
    if (b.firmware) items.push(badge('прошивка ' + b.firmware, ''));
    if (b.mode_known) {
      items.push(b.is_dali ? badge('вход 16: шина DALI', 'ok') : badge('вход 16 не в режиме DALI', 'warn'));
    }
    if (b.ready_known) items.push(b.ready ? badge('шина отвечает', 'ok') : badge('шина не отвечает', 'bad'));
    if (b.count_known) items.push(badge('светильников на шине: ' + b.count, b.count > 0 ? 'ok' : 'warn'));
    const urgent = (b.ready_known && !b.ready) || !b.is_dali;
    busButtons.enable.className = 'small' + (urgent ? ' primary' : '');
    $('bus').replaceChildren(...items, busButtons.enable, busButtons.probe, busButtons.reinit);
  }

  async function reinit() {
    const r = await api('/api/bus/reinit', { confirm: $('reinit-word').value.trim() });
    if (r) $('reinit-dlg').hidden = true;
  }

  // ---- job dialog ----

  function onJobMessage(job) {
    if (!S || !job) return;
    S.job = job;
    $('btn-scan').disabled = job.running;
    renderApplyBar();
    applyJob(job, false);
  }

  // The end of a write is judged on a snapshot only: one that shows the job
  // finished was built after it, so it already holds the units' last
  // confirmations, while a job message or the POST answer may come before it.
  function applyJob(job, fromSnapshot) {
    if (fromSnapshot) endOfWrite(job);
    const dlg = $('job-dlg');
    if (!job || (!job.running && job.id === dismissedJob)) {
      dlg.hidden = true;
      return;
    }
    const partial = !job.running && !job.error && job.failed > 0 && (job.kind === 'apply' || job.kind === 'switches');
    const tone = job.running ? 'warn' : job.error ? 'bad' : partial ? 'warn' : 'ok';
    dlg.firstElementChild.className = 'dialog job ' + tone;
    $('job-title').textContent = job.title;
    $('btn-job-cancel').hidden = !job.running;
    $('btn-job-close').hidden = job.running;
    const percent = job.total > 0 ? Math.round(job.done / job.total * 100) : 0;
    $('job-bar').style.width = (job.running ? percent : 100) + '%';
    if (job.running) {
      $('job-count').textContent = job.done + ' из ' + job.total + ' · ' + percent + '%';
      $('job-msg').textContent = job.message;
    } else {
      $('job-count').textContent = job.error ? 'Операция прервана' : 'Готово';
      $('job-msg').textContent = job.error ? 'Ошибка: ' + job.error : jobSummary(job);
    }
    dlg.hidden = false;
  }

  function jobSummary(j) {
    const parts = [];
    if (j.kind === 'scan') {
      parts.push('опрошено ' + j.total, 'ответили ' + j.ok, 'не ответили ' + j.failed);
      if (j.unstable > 0) parts.push('чтение неустойчиво у ' + j.unstable);
    } else if (j.kind === 'apply') {
      parts.push('записано и проверено ' + j.ok);
      if (j.retried > 0) parts.push('удалось не с первой попытки ' + j.retried);
      if (j.failed > 0) parts.push('не записалось ' + j.failed);
    } else if (j.kind === 'switches') {
      parts.push('входов ' + j.total, 'прочитано ' + j.ok);
      if (j.failed > 0) parts.push('с ошибкой ' + j.failed);
    } else {
      return j.message || '';
    }
    let text = parts.join(' · ');
    if (j.message) text += '\n' + j.message;
    if (j.kind === 'apply' && j.failed > 0) text += '\nНезаписанные остались помеченными в матрице — видно, какие именно.';
    return text;
  }

  // ---- log ----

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

  function addLog(entries) {
    const box = $('log');
    const hex = $('log-hex').checked;
    for (const e of entries) {
      if (!e) continue;
      const line = el('div', null,
        el('span', { className: 'dim', textContent: e.time }), ' ',
        el('span', { className: 'k-' + e.kind, textContent: e.text }));
      if (e.hex && hex) line.append('   ', el('span', { className: 'dim', textContent: e.hex }));
      box.append(line);
    }
    while (box.childElementCount > LOG_MAX) box.firstElementChild.remove();
    scrollLog();
  }

  // ---- build stamp ----

  function renderStamp() {
    const two = n => String(n).padStart(2, '0');
    const d = S.build_time ? new Date(S.build_time) : null;
    $('stamp-ver').textContent = 'сборка ' + (S.version || '—');
    $('stamp-time').textContent = d && !Number.isNaN(d.getTime())
      ? `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`
      : 'из исходников';
    $('stamp').title = 'RUX DALI ' + S.version + (S.build_time ? ', собрана ' + S.build_time : '');
  }

  // ---- shared controls of the unit and group cards ----

  function setLevel(label, v) {
    label.textContent = pct(v) + '%';
    label.title = 'уровень DALI ' + v + ' из ' + MAXLVL;
  }

  function powerSwitch(send) {
    const box = el('input', { type: 'checkbox' });
    box.addEventListener('change', async () => {
      if (!(await send(box.checked)) && S) box.checked = !box.checked;
    });
    return {
      el: el('label', { className: 'toggle' }, box, el('span')),
      set: on => {
        if (!focused(box)) box.checked = !!on;
      },
    };
  }

  // One request per drag: the value goes out SLIDER_DELAY_MS after the last movement.
  function levelSlider(send) {
    const input = el('input', { type: 'range', min: 0, max: MAXLVL, value: 0 });
    const label = el('span', { className: 'lvl mono' });
    let timer = 0;
    setLevel(label, 0);
    input.addEventListener('input', () => {
      setLevel(label, Number(input.value));
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = 0;
        send(Number(input.value));
      }, SLIDER_DELAY_MS);
    });
    return {
      input, label,
      set(v) {
        if (timer || focused(input)) return;
        input.value = v;
        setLevel(label, v);
      },
    };
  }

  const presence = u => (u.present ? 'on' : u.scanned ? 'off' : '');

  function levelText(real) {
    return real === 255 ? 'уровень не задан' : pct(Math.min(real, MAXLVL)) + '% (' + real + ')';
  }

  function showBusLine(line, text, tone) {
    line.hidden = false;
    line.className = 'busline ' + tone;
    line.textContent = text;
  }

  // ---- units tab ----

  const unitCards = [];

  function buildUnitCard(i) {
    const name = el('input', {
      type: 'text', className: 'name', placeholder: 'Светильник ' + (i + 1), spellcheck: false, autocomplete: 'off',
      onchange: () => api(`/api/unit/${i}/name`, { name: name.value, note: '' }),
    });
    const c = {
      name,
      plate: el('span', { className: 'plate mono', textContent: String(i + 1) }),
      dot: el('span', { className: 'dot', title: 'ответил ли светильник при опросе шины' }),
      chips: el('div', { className: 'chips' }),
      chipKey: null,
      power: powerSwitch(on => api(`/api/unit/${i}/power`, { on })),
      slider: levelSlider(level => api(`/api/unit/${i}/level`, { level })),
      bus: el('div', { className: 'busline', hidden: true }),
      err: el('div', { className: 'err', hidden: true }),
    };
    c.card = el('div', { className: 'card' },
      el('div', { className: 'head' }, c.plate, name, c.dot),
      c.chips,
      el('div', { className: 'ctl' }, c.power.el, c.slider.input, c.slider.label),
      c.bus,
      el('div', { className: 'btns' },
        el('button', {
          className: 'small', textContent: 'Мигнуть', title: 'трижды мигнуть светильником, чтобы найти его глазами',
          onclick: () => api(`/api/unit/${i}/identify`),
        }),
        el('button', {
          className: 'small', textContent: 'Прочитать', title: 'прочитать состояние и группы этого светильника',
          onclick: () => api(`/api/unit/${i}/read`),
        })),
      c.err);
    return c;
  }

  function chipsOf(u) {
    if (!u.groups_known) return [['dim', 'группы не читались']];
    if (!u.groups) return [['dim', 'без групп']];
    const chips = [];
    for (let g = 0; g < GROUPS; g++) {
      if (!(u.groups & (1 << g))) continue;
      const gname = S.groups[g].name;
      chips.push(['', gname ? (g + 1) + ' · ' + gname : 'группа ' + (g + 1)]);
    }
    return chips;
  }

  function renderChips(c, u) {
    const chips = chipsOf(u);
    const key = JSON.stringify(chips);
    if (key === c.chipKey) return;
    c.chipKey = key;
    c.chips.replaceChildren(...chips.map(([tone, text]) => el('span', { className: 'chip ' + tone, textContent: text })));
  }

  function renderUnitBus(line, u) {
    if (!u.real_known) {
      line.hidden = true;
      return;
    }
    if (u.real_silent) {
      showBusLine(line, 'по шине не отвечает', 'bad');
      return;
    }
    let text = 'по шине: ' + (u.real_on ? 'горит' : 'не горит') + ', ' + levelText(u.real_level);
    let tone = u.real_on ? 'ok' : '';
    if (u.state_known && u.real_level !== 255 && Math.abs(u.real_level - u.level) > 2) {
      tone = 'warn';
      text += ' — задавали ' + u.level;
    }
    showBusLine(line, text, tone);
  }

  function renderUnits() {
    if (!S) return;
    const onlyPresent = $('units-present').checked;
    const q = $('units-search').value.trim().toLowerCase();
    let shown = 0, present = 0;
    S.units.forEach((u, i) => {
      const c = unitCards[i];
      const visible = !(onlyPresent && !u.present) && !(q && !((i + 1) + ' ' + u.name).toLowerCase().includes(q));
      c.card.hidden = !visible;
      if (visible) shown++;
      if (u.present) present++;
      setField(c.name, u.name);
      c.card.classList.toggle('lit', u.on && u.level > 0);
      c.card.classList.toggle('faded', u.scanned && !u.present);
      c.dot.className = 'dot ' + presence(u);
      c.power.set(u.on);
      c.slider.set(u.level);
      renderChips(c, u);
      renderUnitBus(c.bus, u);
      c.err.hidden = !u.error;
      c.err.textContent = u.error || '';
    });
    $('units-count').textContent = 'показано ' + shown + ' из ' + UNITS + ', ответили на опрос ' + present;
  }

  // ---- groups tab ----

  const groupCards = [];

  function buildGroupCard(g) {
    const name = el('input', {
      type: 'text', className: 'name', placeholder: 'Группа ' + (g + 1), spellcheck: false, autocomplete: 'off',
      onchange: () => api(`/api/group/${g}/name`, { name: name.value }),
    });
    const c = {
      name,
      members: el('div', { className: 'members' }),
      bus: el('div', { className: 'busline', hidden: true }),
      power: powerSwitch(on => api(`/api/group/${g}/power`, { on })),
      slider: levelSlider(level => api(`/api/group/${g}/level`, { level })),
    };
    c.card = el('div', { className: 'card' },
      el('div', { className: 'head' }, el('span', { className: 'plate mono', textContent: 'Г' + (g + 1) }), name),
      c.members, c.bus,
      el('div', { className: 'ctl' }, c.power.el, c.slider.input, c.slider.label));
    return c;
  }

  function renderGroupBus(line, gr) {
    if (!gr.real_known) line.hidden = true;
    else if (gr.real_silent) showBusLine(line, 'по шине никто не ответил', 'muted');
    else if (gr.real_mixed) showBusLine(line, 'по шине: лампы группы в разном состоянии', 'warn');
    else {
      showBusLine(line, 'по шине: ' + (gr.real_on ? 'горит' : 'не горит') + ', ' + levelText(gr.real_level),
        gr.real_on ? 'ok' : '');
    }
  }

  function renderGroups() {
    S.groups.forEach((gr, g) => {
      const c = groupCards[g];
      setField(c.name, gr.name);
      c.card.classList.toggle('lit', gr.on && gr.level > 0);
      c.members.textContent = gr.members > 0 ? 'светильников в группе: ' + gr.members
        : 'состав неизвестен — считайте матрицу с шины';
      c.power.set(gr.on);
      c.slider.set(gr.level);
      renderGroupBus(c.bus, gr);
    });
  }

  // ---- switches tab ----

  const OBJECTS = [[2, 'светильник DALI'], [3, 'группа DALI'], [0, 'диммер TRIAC'], [1, 'ШИМ']];
  const swRows = [];

  function targetsOf(obj) {
    const named = (list, i) => (list && list[i] && list[i].name ? (i + 1) + ' — ' + list[i].name : String(i + 1));
    if (obj === 2) return Array.from({ length: UNITS }, (_, i) => named(S && S.units, i));
    if (obj === 3) return Array.from({ length: GROUPS }, (_, i) => named(S && S.groups, i));
    return Array.from({ length: 5 }, (_, i) => 'канал ' + (i + 1) + (obj === 1 && i === 0 ? ' (занят линией TX DALI)' : ''));
  }

  function fillTargets(row) {
    const prev = row.tgt.value;
    const texts = targetsOf(Number(row.obj.value));
    row.tgt.replaceChildren(...texts.map((t, v) => el('option', { value: String(v), textContent: t })));
    if (prev !== '' && Number(prev) < texts.length) row.tgt.value = prev;
  }

  function buildSwitchRow(p) {
    const reserved = p === DALI_RX_PORT;
    const name = el('input', {
      type: 'text', className: 'name', placeholder: 'Выключатель ' + (p + 1), spellcheck: false, autocomplete: 'off',
      onchange: () => api(`/api/switch/${p}/name`, { name: name.value }),
    });
    const row = {
      name,
      mode: el('span', { className: 'tag', textContent: '—' }),
      obj: el('select', { disabled: reserved }, ...OBJECTS.map(([v, t]) => el('option', { value: String(v), textContent: t }))),
      tgt: el('select', { disabled: reserved }),
      cur: el('span', { className: 'cur', textContent: reserved ? 'линия RX шины DALI — вход занят' : '—' }),
      unbind: el('button', {
        className: 'small', textContent: 'Снять', title: 'вернуть вход в обычный дискретный режим', disabled: true,
        onclick: () => api(`/api/switch/${p}/unbind`),
      }),
    };
    const bind = el('button', {
      className: 'small primary', textContent: 'Привязать', disabled: reserved,
      onclick: () => api(`/api/switch/${p}/bind`, { ctrl_obj: Number(row.obj.value), ctrl_ch: Number(row.tgt.value) }),
    });
    row.obj.addEventListener('change', () => fillTargets(row));
    fillTargets(row);
    const cell = (label, ...kids) => {
      const td = el('td', null, ...kids);
      td.dataset.label = label;
      return td;
    };
    row.tr = el('tr', { className: reserved ? 'reserved' : '' },
      cell('Вход', el('span', { className: 'mono', textContent: String(p + 1) })),
      cell('Название', name),
      cell('Режим', row.mode),
      cell('Чем управляет', row.obj),
      cell('Объект', row.tgt),
      cell('', el('span', { className: 'btns' }, bind, row.unbind)),
      cell('Сейчас в контроллере', row.cur));
    return row;
  }

  function renderSwitches() {
    S.switches.forEach((sw, p) => {
      const row = swRows[p];
      setField(row.name, sw.name);
      if (p === DALI_RX_PORT) return;
      row.mode.textContent = sw.mode_known ? sw.mode_name : '—';
      row.mode.classList.toggle('bound', sw.bound);
      row.cur.textContent = sw.bound ? sw.target || '' : sw.mode_known ? 'не привязан' : '—';
      row.cur.classList.toggle('ok', sw.bound);
      row.unbind.disabled = !sw.bound;
      const known = OBJECTS.some(([v]) => v === sw.ctrl_obj);
      if (sw.bound && known && !focused(row.obj) && !focused(row.tgt)) {
        if (row.obj.value !== String(sw.ctrl_obj)) {
          row.obj.value = String(sw.ctrl_obj);
          fillTargets(row);
        }
        row.tgt.value = String(sw.ctrl_ch);
      }
    });
  }

  // ---- group matrix ----

  const mxCells = [];     // [unit][group] -> td
  const mxRows = [];      // per unit: {tr, num, name, dot}
  const mxHeads = [];     // per group: {th, name, count}

  const keyOf = (u, g) => u + ':' + g;
  const current = (u, g) => !!(S && S.units[u].groups & (1 << g));
  function effective(u, g) {
    const k = keyOf(u, g);
    return pend.has(k) ? pend.get(k) : current(u, g);
  }
  const jobRunning = () => !!(S && S.job && S.job.running);

  function discardEdits() {
    pend.clear();
    failed.clear();
    renderMatrix();
  }

  function buildMatrix() {
    const headRow = el('tr', null, el('th', { className: 'corner', textContent: 'Светильник' }));
    for (let g = 0; g < GROUPS; g++) {
      const h = {
        name: el('span', { className: 'gname' }),
        count: el('span', { className: 'gcount' }),
      };
      h.th = el('th', {
        className: 'ghead', title: 'Группа ' + (g + 1) + ': клик — пометить или снять всю колонку',
        onclick: () => toggleColumn(g),
        onpointerenter: () => setHoverCol(g),
      }, el('span', { className: 'mono', textContent: String(g + 1) }), h.name, h.count);
      mxHeads.push(h);
      headRow.append(h.th);
    }
    const body = el('tbody');
    for (let u = 0; u < UNITS; u++) {
      const name = el('input', {
        type: 'text', className: 'name', placeholder: 'без имени', spellcheck: false, autocomplete: 'off',
        onchange: () => api(`/api/unit/${u}/name`, { name: name.value, note: '' }),
      });
      const r = {
        name,
        num: el('span', { className: 'num mono', textContent: String(u + 1) }),
        dot: el('span', { className: 'dot' }),
      };
      const th = el('th', { className: 'rhead' }, r.num, name, r.dot,
        el('button', {
          className: 'tiny', textContent: '⟳', title: 'прочитать группы этого светильника с шины',
          onclick: () => api(`/api/unit/${u}/read`),
        }));
      r.tr = el('tr', null, th);
      mxCells.push([]);
      for (let g = 0; g < GROUPS; g++) {
        const td = el('td', { className: 'cell' }, el('span', { className: 'box' }));
        td.dataset.u = u;
        td.dataset.g = g;
        mxCells[u].push(td);
        r.tr.append(td);
      }
      mxRows.push(r);
      body.append(r.tr);
    }
    body.addEventListener('pointerleave', () => setHoverCol(-1));
    $('mx').append(el('thead', null, headRow), body);
    wireMatrixGestures(body);
  }

  function setHoverCol(g) {
    if (g === hoverCol) return;
    const old = hoverCol;
    hoverCol = g;
    for (const col of [old, g]) {
      if (col < 0) continue;
      for (let u = 0; u < UNITS; u++) mxCells[u][col].classList.toggle('hcol', col === hoverCol);
      mxHeads[col].th.classList.toggle('hcol', col === hoverCol);
    }
  }

  function paintCell(u, g) {
    const td = mxCells[u][g];
    const k = keyOf(u, g);
    const cur = current(u, g), want = effective(u, g);
    let state = '', mark = '', title = '';
    if (failed.has(k)) {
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
    td.className = 'cell ' + state + (blind ? ' blind' : '') + (g === hoverCol ? ' hcol' : '');
    td.firstChild.textContent = mark;
    td.title = title;
  }

  function setPend(u, g, want) {
    const k = keyOf(u, g);
    failed.delete(k);
    if (want === current(u, g)) pend.delete(k);
    else pend.set(k, want);
    paintCell(u, g);
    renderApplyBar();
  }

  const rowVisible = u => !mxRows[u].tr.hidden;

  function toggleColumn(g) {
    const rows = [];
    for (let u = 0; u < UNITS; u++) if (rowVisible(u)) rows.push(u);
    if (!rows.length) return;
    const all = rows.every(u => effective(u, g));
    for (const u of rows) setPend(u, g, !all);
  }

  function renderMatrix() {
    if (!S) return;
    for (const [k, want] of [...pend]) {
      const [u, g] = k.split(':').map(Number);
      if (want === current(u, g)) pend.delete(k);
    }
    $('btn-scan').disabled = jobRunning();
    S.groups.forEach((gr, g) => {
      mxHeads[g].name.textContent = gr.name || '';
      mxHeads[g].count.textContent = gr.members > 0 ? gr.members + ' шт.' : '';
    });
    const onlyFound = $('mx-present').checked, onlyNamed = $('mx-named').checked;
    S.units.forEach((u, i) => {
      const r = mxRows[i];
      r.tr.hidden = (onlyFound && !u.present) || (onlyNamed && !u.name.trim());
      r.num.classList.toggle('dim', u.scanned && !u.present);
      setField(r.name, u.name);
      r.dot.className = 'dot ' + presence(u);
      r.dot.title = u.present ? 'светильник ответил на шине'
        : u.error ? u.error : u.scanned ? 'светильник не ответил' : 'светильник не опрашивался';
    });
    for (let u = 0; u < UNITS; u++) for (let g = 0; g < GROUPS; g++) paintCell(u, g);
    renderApplyBar();
  }

  function renderApplyBar() {
    const n = pend.size, f = failed.size, running = jobRunning();
    $('apply-text').textContent = n === 0 ? 'Изменений нет'
      : running ? 'Осталось записать: ' + n + ' — идёт запись в светильники…'
        : f > 0 ? 'Не приняли изменение: ' + f + ' — отмечены сиреневым'
          : 'Не записано изменений: ' + n + '. «Записать» разошлёт их командами 0x77 / 0x78.';
    const btn = $('btn-apply');
    btn.textContent = f > 0 && !running ? 'Повторить незаписанные (' + f + ')' : 'Записать в светильники';
    btn.disabled = n === 0 || running;
    $('apply-bar').classList.toggle('dirty', n > 0);
  }

  async function applyMatrix() {
    const changes = [...pend].map(([k, member]) => {
      const [unit, group] = k.split(':').map(Number);
      return { unit, group, member };
    });
    // Removals first, so a unit moving between groups is never in both; the sort is stable.
    changes.sort((a, b) => (a.member - b.member) || (a.unit - b.unit));
    failed.clear();
    renderMatrix();
    // Waiting starts before the answer: the snapshot that ends the job may arrive first.
    const wait = { after: S && S.job ? S.job.id : 0, total: changes.length };
    applyWait = wait;
    if (!(await api('/api/apply', { changes })) && applyWait === wait) applyWait = null;
  }

  // This write's job is the first apply job after the one seen at the start
  // with as many steps as changes were sent.
  function endOfWrite(job) {
    const w = applyWait;
    if (!w || !job || job.kind !== 'apply' || job.running || job.id <= w.after || job.total !== w.total) return;
    applyWait = null;
    for (const k of pend.keys()) failed.add(k);
    if (failed.size) renderMatrix();
  }

  async function writeCell(u, g) {
    const want = effective(u, g);
    const r = await api(`/api/unit/${u}/group`, { group: g, member: want });
    if (!r) return;
    const k = keyOf(u, g);
    const label = 'Светильник ' + (u + 1) + ', группа ' + (g + 1);
    if (r.verified) {
      pend.delete(k);
      failed.delete(k);
      toast(label + ': записано и проверено' + (r.attempts > 1 ? ' (с ' + r.attempts + '-й попытки)' : ''), 'ok');
    } else {
      failed.add(k);
      if (!pend.has(k)) pend.set(k, want);
      toast(label + ': не принял изменение за 3 попытки', 'error');
    }
    renderMatrix();
  }

  // Mouse: press and drag paints, right button opens the cell menu. Touch: a
  // tap toggles the cell, a long press opens the menu, a drag scrolls.
  function wireMatrixGestures(body) {
    const cellOf = t => {
      const td = t && t.closest ? t.closest('td.cell') : null;
      return td ? { u: Number(td.dataset.u), g: Number(td.dataset.g) } : null;
    };
    let touch = null;
    body.addEventListener('pointerdown', ev => {
      const c = cellOf(ev.target);
      if (!c) return;
      if (ev.pointerType === 'mouse') {
        if (ev.button !== 0) return;
        ev.preventDefault();
        paintTo = !effective(c.u, c.g);
        setPend(c.u, c.g, paintTo);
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
      setPend(c.u, c.g, !effective(c.u, c.g));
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
      if (paintTo !== null && ev.pointerType === 'mouse') setPend(c.u, c.g, paintTo);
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

  // ---- cell menu ----

  function openMenu(c, x, y) {
    menuCell = c;
    const unit = S ? S.units[c.u] : { name: '' };
    const gname = S ? S.groups[c.g].name : '';
    const k = keyOf(c.u, c.g);
    $('menu-head').textContent = '№' + (c.u + 1) + ' ' + (unit.name || 'светильник ' + (c.u + 1)) +
      ' · группа ' + (c.g + 1) + (gname ? ' (' + gname + ')' : '') +
      ' → ' + (effective(c.u, c.g) ? 'входит' : 'не входит');
    const menu = $('cell-menu');
    menu.querySelector('[data-act="undo"]').disabled = !(pend.has(k) || failed.has(k));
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

  function menuAction(act) {
    const c = menuCell;
    closeMenu();
    if (!c) return;
    if (act === 'write') writeCell(c.u, c.g);
    else if (act === 'read') api(`/api/unit/${c.u}/read`);
    else if (act === 'undo') setPend(c.u, c.g, current(c.u, c.g));
  }

  // ---- export and import ----

  function exportMatrix() {
    if (!S) {
      toast('состояние ещё не загружено', 'error');
      return;
    }
    const ctl = S.controller || {};
    const controller = S.status.addr || (ctl.host || 'controller') + ':' + (ctl.port || 1824);
    const now = new Date();
    const doc = {
      format: 'rux-dali-groups',
      version: 1,
      app_version: S.version,
      controller,
      exported_at: now.toISOString(),
      includes_unsaved: pend.size > 0,
      groups: S.groups.map((gr, g) => ({ index: g, number: g + 1, name: gr.name || '' })),
      units: S.units.map((u, i) => {
        const groups = [];
        let mask = 0, edited = false;
        for (let g = 0; g < GROUPS; g++) {
          if (pend.has(keyOf(i, g))) edited = true;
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
    const a = el('a', {
      href: URL.createObjectURL(blob),
      download: 'rux-dali-groups_' + controller.replace(/[:.]/g, '-') + '_' + now.toISOString().slice(0, 10) + '.json',
    });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    toast('Экспортировано: ' + doc.units.filter(u => u.mask).length + ' светильников с группами', 'ok');
  }

  function maskOf(e) {
    if (Array.isArray(e.groups)) {
      let mask = 0;
      for (const n of e.groups) if (Number.isInteger(n) && n >= 1 && n <= GROUPS) mask |= 1 << (n - 1);
      return mask;
    }
    return typeof e.mask === 'number' ? e.mask & 0xffff : 0;
  }

  async function importMatrix(file) {
    let doc;
    try {
      doc = JSON.parse(await file.text());
    } catch (e) {
      toast('файл не разобрался как JSON: ' + e.message, 'error');
      return;
    }
    if (!doc || typeof doc !== 'object' || doc.format !== 'rux-dali-groups' || !Array.isArray(doc.units)) {
      toast('это не файл матрицы групп RUX DALI', 'error');
      return;
    }
    const validIndex = (e, n) => e && Number.isInteger(e.index) && e.index >= 0 && e.index < n;
    const text = v => (typeof v === 'string' ? v : '');
    const lamps = doc.units.filter(e => validIndex(e, UNITS) && (text(e.name).trim() || text(e.note).trim()))
      .map(e => ({ index: e.index, name: text(e.name), note: text(e.note) }));
    const groups = (Array.isArray(doc.groups) ? doc.groups : [])
      .filter(e => validIndex(e, GROUPS) && text(e.name).trim())
      .map(e => ({ index: e.index, name: e.name }));
    if (lamps.length || groups.length) await api('/api/names', { lamps, groups });

    pend.clear();
    failed.clear();
    let changes = 0, skipped = 0, blind = 0;
    for (const e of doc.units) {
      if (!validIndex(e, UNITS)) continue;
      const mask = maskOf(e);
      if (e.groups_known === false && mask === 0) {
        skipped++;
        continue;
      }
      if (S && !S.units[e.index].groups_known) blind++;
      for (let g = 0; g < GROUPS; g++) {
        const want = !!(mask & (1 << g));
        if (want === current(e.index, g)) continue;
        pend.set(keyOf(e.index, g), want);
        changes++;
      }
    }
    renderMatrix();
    showTab('matrix');
    const parts = [];
    if (lamps.length + groups.length) parts.push('имён: ' + (lamps.length + groups.length));
    parts.push(changes ? 'правок в матрице: ' + changes + ' — нажмите «Записать в светильники»'
      : 'матрица уже совпадает с файлом');
    if (skipped > 0) parts.push('пропущено строк без данных: ' + skipped);
    toast('Импорт — ' + parts.join(', '), changes ? 'warn' : 'ok');
    if (blind) {
      toast('У ' + blind + ' светильников текущие группы не читались с шины — правки посчитаны' +
        ' от пустого состояния. Если это не то, что нужно, сначала «Считать с шины».', 'warn');
    }
  }

  // ---- start ----

  function wire() {
    for (const b of $('tabs').children) b.addEventListener('click', () => showTab(b.dataset.tab));
    addEventListener('hashchange', () => showTab(location.hash.slice(1)));

    $('btn-connect').addEventListener('click', connect);
    $('host').addEventListener('keydown', ev => { if (ev.key === 'Enter') connect(); });
    $('btn-disconnect').addEventListener('click', () => api('/api/disconnect'));
    $('btn-reinit-cancel').addEventListener('click', () => { $('reinit-dlg').hidden = true; });
    $('btn-reinit-go').addEventListener('click', reinit);
    $('btn-job-cancel').addEventListener('click', () => api('/api/job/cancel'));
    $('btn-job-close').addEventListener('click', () => {
      if (!S || !S.job) return;
      dismissedJob = S.job.id;
      applyJob(S.job, false);
    });

    $('btn-log-clear').addEventListener('click', () => $('log').replaceChildren());
    $('log-scroll').addEventListener('change', scrollLog);

    $('btn-refresh').addEventListener('click', () => api('/api/refresh'));
    $('btn-all-on').addEventListener('click', () => api('/api/all', { on: true, level: MAXLVL }));
    $('btn-all-off').addEventListener('click', () => api('/api/all', { on: false }));
    $('units-present').addEventListener('change', renderUnits);
    $('units-search').addEventListener('input', renderUnits);

    $('btn-scan').addEventListener('click', () => api('/api/scan', {
      from: Math.max(1, intOr($('scan-from').value, 1)) - 1,
      to: Math.min(UNITS, intOr($('scan-to').value, UNITS)) - 1,
    }));
    $('btn-export').addEventListener('click', exportMatrix);
    $('btn-import').addEventListener('click', () => $('import-file').click());
    $('import-file').addEventListener('change', async ev => {
      const file = ev.target.files[0];
      ev.target.value = '';
      if (file) await importMatrix(file);
    });
    $('mx-present').addEventListener('change', renderMatrix);
    $('mx-named').addEventListener('change', renderMatrix);
    $('btn-apply').addEventListener('click', applyMatrix);
    $('btn-sw-scan').addEventListener('click', () => api('/api/switches/scan'));

    const menu = $('cell-menu');
    for (const b of menu.querySelectorAll('button')) b.addEventListener('click', () => menuAction(b.dataset.act));
    document.addEventListener('pointerdown', ev => {
      if (!menu.hidden && !menu.contains(ev.target)) closeMenu();
    }, true);
    document.addEventListener('scroll', () => { if (!menu.hidden) closeMenu(); }, true);
    document.addEventListener('keydown', ev => {
      if (ev.key !== 'Escape') return;
      closeMenu();
      $('reinit-dlg').hidden = true;
    });
  }

  function build() {
    for (let i = 0; i < UNITS; i++) unitCards.push(buildUnitCard(i));
    $('unit-cards').append(...unitCards.map(c => c.card));
    for (let g = 0; g < GROUPS; g++) groupCards.push(buildGroupCard(g));
    $('group-cards').append(...groupCards.map(c => c.card));
    buildMatrix();
    for (let p = 0; p < PORTS; p++) swRows.push(buildSwitchRow(p));
    $('sw-rows').append(...swRows.map(r => r.tr));
    wire();
  }

  async function start() {
    // The request goes out first so the server answers while the page builds.
    const firstState = getJSON('/api/state');
    build();
    showTab(initialTab());
    const state = await firstState;
    if (state) applyState(state);
    const log = await getJSON('/api/log?n=200');
    if (Array.isArray(log)) addLog(log);
    openStream();
  }

  start();
})();

'use strict';
// Follows the event stream and shows the link status and the build.
(function () {
  const status = document.getElementById('status');
  const addr = document.getElementById('addr');
  const summary = document.getElementById('summary');
  const build = document.getElementById('build');

  function render(s) {
    const st = s.status;
    status.className = 'dot ' + (st.connected ? 'on' : st.enabled ? 'wait' : 'off');
    addr.textContent = st.connected ? 'подключено к ' + st.addr
      : st.enabled ? 'идёт подключение: ' + (st.last_error || st.addr) : 'нет подключения';
    const known = s.units.filter(u => u.present).length;
    summary.textContent = 'Светильников на связи: ' + known + ' из ' + s.units.length;
    build.textContent = 'версия ' + s.version + (s.build_time ? ', сборка ' + s.build_time : '');
  }

  const es = new EventSource('/api/stream');
  es.onmessage = ev => {
    const msg = JSON.parse(ev.data);
    if (msg.type === 'state') render(msg.data);
  };
})();

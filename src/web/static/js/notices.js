// Notices in the stack at the bottom right (a band across the bottom edge on
// a phone); an error stays twice as long, and only the newest few are kept.
// A tap dismisses one, and while any is up the page keeps the strip they take
// free: the sticky write bar and the dialogs rise above them and the page ends
// below them, so no notice lies over a control.
import { $, el } from './dom.js';

const KEPT = 3;

function reserve() {
  const box = $('toasts').getBoundingClientRect();
  const h = $('toasts').childElementCount ? Math.ceil(window.innerHeight - box.top) + 8 : 0;
  document.documentElement.style.setProperty('--toasts-h', h + 'px');
}

function dismiss(t) {
  if (t.classList.contains('out')) return;
  t.classList.add('out');
  setTimeout(() => {
    t.remove();
    reserve();
  }, 300);
}

export function toast(text, kind) {
  const t = el('div', { className: 'toast ' + (kind || 'info'), textContent: text, title: 'нажмите, чтобы закрыть', onclick: () => dismiss(t) });
  $('toasts').append(t);
  const up = [...$('toasts').children].filter(n => !n.classList.contains('out'));
  for (const old of up.slice(0, -KEPT)) dismiss(old);
  reserve();
  setTimeout(() => dismiss(t), kind === 'error' ? 7000 : 3500);
}

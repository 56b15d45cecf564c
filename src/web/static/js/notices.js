// Notices in the stack at the bottom right; an error stays twice as long.
// A tap dismisses one, and while any is up the page keeps the strip they take
// free: the sticky write bar rises above them and the page ends below them.
import { $, el } from './dom.js';

function reserve() {
  const h = $('toasts').childElementCount ? $('toasts').getBoundingClientRect().height + 14 : 0;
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
  reserve();
  setTimeout(() => dismiss(t), kind === 'error' ? 7000 : 3500);
}

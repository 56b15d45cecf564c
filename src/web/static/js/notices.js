// Notices in the stack at the bottom right; an error stays twice as long.
import { $, el } from './dom.js';

export function toast(text, kind) {
  const t = el('div', { className: 'toast ' + (kind || 'info'), textContent: text });
  $('toasts').append(t);
  setTimeout(() => {
    t.classList.add('out');
    setTimeout(() => t.remove(), 300);
  }, kind === 'error' ? 7000 : 3500);
}

// The login screen of a service with a password. Without a session the page
// shows nothing but the form until the right password is given; a session
// that ends brings the form back, and "Выйти" in the header ends it.
import { $, el, setProp } from './dom.js';
import { toast } from './notices.js';

// What a failed fetch or an answer that is no JSON tells people; the browser's own words are English.
export const NETWORK_DOWN = 'сеть недоступна: нет связи с сервером RUX DALI';

let signingIn = null;  // the promise of the form on screen: settles once signed in

async function send(input, error, submit) {
  submit.disabled = true;
  let res, data;
  try {
    res = await fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: input.value }),
    });
    data = await res.json().catch(() => ({}));
  } catch {
    error.textContent = NETWORK_DOWN;
    return false;
  } finally {
    submit.disabled = false;
  }
  if (res.ok) return true;
  error.textContent = data && typeof data.error === 'string' ? data.error : 'ошибка ' + res.status;
  input.select();
  return false;
}

function showForm(done) {
  const input = el('input', { id: 'login-password', type: 'password', autocomplete: 'current-password' });
  const error = el('div', { id: 'login-error', className: 'login-error', role: 'alert' });
  const submit = el('button', { type: 'submit', className: 'primary', textContent: 'Войти' });
  const show = el('input', { type: 'checkbox', id: 'login-show', onchange: () => { input.type = show.checked ? 'text' : 'password'; } });
  const form = el('form', {
    className: 'dialog login',
    onsubmit: async ev => {
      ev.preventDefault();
      if (!await send(input, error, submit)) return;
      veil.remove();
      document.body.classList.remove('signed-out');
      done();
    },
  }, el('h3', { textContent: 'RUX DALI' }), el('label', { htmlFor: 'login-password', textContent: 'Пароль' }), input,
  el('label', { className: 'check' }, show, ' показать пароль'), error, el('div', { className: 'buttons' }, submit));
  const veil = el('div', { id: 'login', className: 'veil login-veil' }, form);
  document.body.classList.add('signed-out');
  document.body.append(veil);
  input.focus();
}

// Shows the form, once however many ask; settles when signed in.
export function signIn() {
  signingIn ??= new Promise(resolve => showForm(resolve)).finally(() => { signingIn = null; });
  return signingIn;
}

// The first state document, after the form when the service wants a password.
export async function firstState() {
  for (;;) {
    let res;
    try {
      res = await fetch('/api/state');
    } catch {
      return null;
    }
    if (res.ok) return res.json();
    if (res.status !== 401) {
      // Refused outright, as under a host name the service does not take: the answer says why and what to do.
      const data = await res.json().catch(() => ({}));
      toast(typeof data.error === 'string' ? data.error : 'ошибка ' + res.status, 'error');
      return null;
    }
    await signIn();
  }
}

// False only when the service wants a password and the session has ended.
export async function signedIn() {
  try {
    return (await fetch('/api/state', { method: 'HEAD' })).status !== 401;
  } catch {
    return true;  // the server is out of reach, which says nothing of the session
  }
}

export function buildLogout() {
  $('btn-logout').addEventListener('click', async () => {
    await fetch('/api/logout', { method: 'POST' }).catch(() => null);
    location.reload();
  });
}

// "Выйти" is there only while the service has a password.
export function renderLogout(s) {
  setProp($('btn-logout'), 'hidden', !s.password_set);
}

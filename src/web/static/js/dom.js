// DOM helpers shared by every screen. Every text that comes from the server
// or from a file is put in as text, never as markup.

export const $ = id => document.getElementById(id);

// Builds an element; properties are set as DOM properties (so text stays
// text), "on…" keys become listeners, children are nodes or plain strings.
export function el(tag, props, ...kids) {
  const e = document.createElement(tag);
  for (const k in props || {}) {
    if (k.startsWith('on')) e.addEventListener(k.slice(2), props[k]);
    else e[k] = props[k];
  }
  e.append(...kids);
  return e;
}

export const focused = e => document.activeElement === e;

// Sets a DOM property only when it differs: a write of the same value still
// costs the browser style and layout work on the next frame.
export function setProp(e, key, v) {
  if (e[key] !== v) e[key] = v;
}

// A snapshot never overwrites a field the user is typing in.
export function setField(input, v) {
  if (!focused(input) && input.value !== v) input.value = v;
}

// Sends the field's text; a refused one puts the server's text back at once,
// also while the field keeps the focus.
export async function sendText(input, send, serverText) {
  if (!(await send(input.value))) input.value = serverText();
}

export function intOr(text, dflt) {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? dflt : n;
}

// Hands a generated file to the browser as a download named name.
export function downloadFile(name, blob) {
  const a = el('a', { href: URL.createObjectURL(blob), download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

const two = n => String(n).padStart(2, '0');
// A day as installers write it: 18.12.2026, local time.
export const day = d => `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
// A moment as installers write it: 18.12.2026 09:05, local time.
export const dateTime = d => `${day(d)} ${two(d.getHours())}:${two(d.getMinutes())}`;

// A controller address as a piece of a file name.
export const fileTag = addr => addr.replace(/[:.]/g, '-');

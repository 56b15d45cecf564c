// Calls to the JSON API.
import { kLogSize } from 'sqi';
import { NETWORK_DOWN, signIn } from './login.js';
import { toast } from './notices.js';

// POSTs a JSON body; yields { data } with the parsed answer, or { error }
// with the text for people; a refused session brings the login form.
export async function post(path, body) {
  let res, text;
  try {
    res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
    });
    text = await res.text();
  } catch {
    return { error: NETWORK_DOWN };
  }
  let data;
  try {
    data = text === '' ? {} : JSON.parse(text);
  } catch {
    return { error: NETWORK_DOWN };
  }
  if (res.status === 401) {
    signIn();
    return { error: null };
  }
  if (res.status < 200 || res.status > 299) {
    const msg = data && typeof data.error === 'string' ? data.error : '';
    return { error: msg || 'ошибка ' + res.status };
  }
  return { data };
}

// As post, but yields the answer, or null after showing an error notice, so
// callers that get null do no more.
export async function api(path, body) {
  const { data, error } = await post(path, body);
  if (error) toast(error, 'error');
  return data ?? null;
}

// GETs a JSON document quietly; null when it cannot be had.
export async function getJSON(path) {
  try {
    const res = await fetch(path);
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

// Every kept log entry, oldest first: the link keeps the last kLogSize, so
// asking for that many gets them all; null when the log cannot be had.
export const wholeLog = () => getJSON('/api/log?n=' + kLogSize);

// Calls to the JSON API.
import { signIn } from './login.js';
import { toast } from './notices.js';

// POSTs a JSON body; yields the parsed answer, or null after showing an error
// notice, so callers that get null do no more.
export async function api(path, body) {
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
  if (res.status === 401) {
    signIn();
    return null;
  }
  if (res.status < 200 || res.status > 299) {
    const msg = data && typeof data.error === 'string' ? data.error : '';
    toast(msg || 'ошибка ' + res.status, 'error');
    return null;
  }
  return data;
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

// The service keeps the last 1000 traffic-log entries; asking for that many gets them all.
const LOG_KEPT = 1000;

// Every kept log entry, oldest first; null when the log cannot be had.
export const wholeLog = () => getJSON('/api/log?n=' + LOG_KEPT);

// The event stream: each message goes to the handler for its type.
import { $ } from './dom.js';
import { signIn, signedIn } from './login.js';

const STREAM_RETRY_MS = 2000;

// handlers: { state, log, job, toast }, each called with the message's data.
export function openStream(handlers) {
  const es = new EventSource('/api/stream');
  es.onopen = () => { $('stream-lost').hidden = true; };
  es.onmessage = ev => {
    let m;
    try {
      m = JSON.parse(ev.data);
    } catch {
      return;
    }
    if (!m || typeof m !== 'object' || !Object.hasOwn(handlers, m.type)) return;
    handlers[m.type](m.data);
  };
  let reopening = false;
  es.onerror = async () => {
    $('stream-lost').hidden = false;
    // The browser retries a dropped stream itself, unless it ended with its session.
    if (es.readyState !== EventSource.CLOSED && await signedIn()) return;
    if (reopening) return;
    reopening = true;
    es.close();
    // A stream ended or refused for want of a session waits for the login form;
    // one the browser gave up on is reopened here.
    if (await signedIn()) await new Promise(resolve => setTimeout(resolve, STREAM_RETRY_MS));
    while (!await signedIn()) await signIn();
    openStream(handlers);
  };
}

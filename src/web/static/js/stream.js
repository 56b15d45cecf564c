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
  es.onerror = () => {
    $('stream-lost').hidden = false;
    // The browser retries a dropped stream itself; one it gave up on is reopened here.
    // A stream refused for want of a session waits for the login form.
    if (es.readyState === EventSource.CLOSED) {
      setTimeout(async () => {
        while (!await signedIn()) await signIn();
        openStream(handlers);
      }, STREAM_RETRY_MS);
    }
  };
}

// The page of a service with a password: only the login form without a
// session, a wrong password said so, the page after the right one, "Выйти",
// and the form again when the session ends.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startSystem, until } from './harness.mjs';

const PASSWORD = 'ключ от щита';

let sys, browser;
before(async () => {
  sys = await startSystem({ simArgs: ['-bus-up'], password: PASSWORD });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sys?.stop();
});

const visible = (page, sel) => page.locator(sel).isVisible();

async function signIn(page, password) {
  await page.fill('#login-password', password);
  await page.click('#login button[type=submit]');
}

// A page signed in whose start is over: the stream, its last request, is open.
async function signedInPage() {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#login-password');
  const streamOpen = page.waitForResponse(r => r.url().endsWith('/api/stream') && r.status() === 200);
  await signIn(page, PASSWORD);
  await streamOpen;
  await until(async () => (await page.$$('#unit-cards .card')).length > 0, 'the units after login');
  return page;
}

test('without a session only the login form shows; a wrong password says so', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#login-password');
  assert.equal(await page.textContent('#login label'), 'Пароль');
  assert.equal(await page.textContent('#login button[type=submit]'), 'Войти');
  for (const sel of ['header.top', '#tabs', 'main', '#stamp']) assert.equal(await visible(page, sel), false, sel);

  // "показать пароль" shows what was typed, for a password typed on a phone.
  await page.fill('#login-password', 'не тот');
  assert.equal(await page.getAttribute('#login-password', 'type'), 'password');
  await page.check('#login-show');
  assert.equal(await page.getAttribute('#login-password', 'type'), 'text');
  await page.uncheck('#login-show');
  assert.equal(await page.getAttribute('#login-password', 'type'), 'password');

  await signIn(page, 'не тот');
  await until(async () => await page.textContent('#login-error') === 'неверный пароль', 'the wrong password to be told');
  assert.equal(await visible(page, 'header.top'), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the right password opens the page; "Выйти" ends the session', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#login-password');
  await signIn(page, PASSWORD);
  await page.waitForSelector('#login', { state: 'detached' });
  await until(async () => (await page.$$('#unit-cards .card')).length > 0, 'the units after login');
  await until(() => visible(page, '#btn-logout'), '"Выйти" in the header');
  assert.equal(await page.textContent('#btn-logout'), 'Выйти');
  const cookies = await page.context().cookies();
  const session = cookies.find(c => c.name === 'rux_session');
  assert.ok(session && session.httpOnly && session.sameSite === 'Strict' && session.path === '/', JSON.stringify(cookies));
  // The page's own scripts cannot read the session.
  assert.equal(await page.evaluate(() => document.cookie.includes('rux_session')), false);

  await page.click('#btn-logout');
  await page.waitForSelector('#login-password');
  assert.equal(await visible(page, 'header.top'), false);
  const refused = await page.evaluate(async () => (await fetch('/api/state')).status);
  assert.equal(refused, 401);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A session ends two ways, each seen by the page on its own path: the stream
// finds a restarted server has forgotten it, or a request comes back refused.
test('a restarted server sends the page back to the form without a click', async () => {
  const page = await openPage(browser, sys.url);
  await page.waitForSelector('#login-password');
  await signIn(page, PASSWORD);
  await until(async () => (await page.$$('#unit-cards .card')).length > 0, 'the units after login');
  // The server forgets every session when it restarts.
  await sys.stopServer();
  await sys.startServer();
  await page.waitForSelector('#login-password');
  assert.equal(await visible(page, 'header.top'), false);
  await signIn(page, PASSWORD);
  await page.waitForSelector('#login', { state: 'detached' });
  assert.equal(await visible(page, 'header.top'), true);
  await page.context().close();
});

test('a request refused for want of a session brings the form back', async () => {
  // The page's last request of its start is the stream: once it is open, the
  // next request is the click's.
  const page = await signedInPage();
  // The open stream keeps running; only the next request goes without the session.
  await page.context().clearCookies();
  await page.click('#btn-all-on');
  await page.waitForSelector('#login-password');
  assert.equal(await visible(page, 'header.top'), false);
  await signIn(page, PASSWORD);
  await page.waitForSelector('#login', { state: 'detached' });
  assert.equal(await visible(page, 'header.top'), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a session ended elsewhere ends the page\'s stream and brings the form back without a click', async () => {
  const page = await signedInPage();
  // The same session logged out by another tab: the page itself sends nothing.
  const out = await page.context().request.post(sys.url + '/api/logout');
  assert.equal(out.status(), 200);
  await page.waitForSelector('#login-password');
  assert.equal(await visible(page, 'header.top'), false);
  await signIn(page, PASSWORD);
  await page.waitForSelector('#login', { state: 'detached' });
  await until(async () => (await page.$$('#unit-cards .card')).length > 0, 'the units after the new login');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

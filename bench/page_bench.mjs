// The page on a phone during a job: the 390×844 touch page on the matrix tab
// against the timed simulator with 64 units, Chromium's CPU slowed four times
// through the DevTools protocol (a mid-range phone). Each run opens the page
// in a fresh context (nothing cached), then runs a group scan of all 64 units
// and a 64-change matrix write made by tapping a column and "Записать", while
// the matrix frame scrolls a little every frame as a thumb would. Per job:
// frame times from requestAnimationFrame, long tasks, stream messages and
// bytes on the wire per second; per load: time from navigation to a drawn
// matrix and the bytes of the first load (everything but the stream).
//   node bench/page_bench.mjs [runs] [loads]    (after scripts/build.sh build; uses build/, or
//   the rux-dali and rux-dali-sim in RUX_BIN_DIR to measure another build of the page; loads:
//   how many first loads a run takes, each in a fresh context, the last one then running the jobs)
import { PHONE, launchBrowser, openPage, startSystem, until } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 3);
// The first load varies most from one load to the next; it can be taken several times a run.
const loadsPerRun = Number(process.argv[3] || 1);
const CPU_SLOWDOWN = 4;
const JOB_TIMEOUT_MS = 120000;

// Runs in the page before its own script: frame and long-task recorders, and
// the moment the first snapshot's drawing reached the screen.
function recorders() {
  window.__bench = { recording: false, frames: [], longTasks: [], drawnAt: 0, scrollDir: 1 };
  const b = window.__bench;
  let last = 0;
  const tick = t => {
    if (b.recording) {
      if (last) b.frames.push(t - last);
      const f = document.getElementById('mx-frame');
      if (f) {
        if (f.scrollTop + f.clientHeight >= f.scrollHeight - 2) b.scrollDir = -1;
        else if (f.scrollTop <= 0) b.scrollDir = 1;
        f.scrollTop += 3 * b.scrollDir;
      }
    }
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) if (b.recording) b.longTasks.push(e.duration);
  }).observe({ type: 'longtask' });
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) {
      if (e.name !== 'rux-first-state' || b.drawnAt) continue;
      // The frame after the one that carries the change is when it is on screen.
      requestAnimationFrame(() => requestAnimationFrame(t => { b.drawnAt = t; }));
    }
  }).observe({ type: 'mark' });
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = xs => quantile([...xs].sort((a, b) => a - b), 0.5);

// The page's network as the DevTools protocol reports it: bytes on the wire of
// every finished request, and of the stream's chunks and messages as they come.
function watchNetwork(cdp) {
  const net = { requests: new Map(), loadBytes: 0, logLoaded: false, stream: null, streamBytes: 0, streamMessages: 0 };
  cdp.on('Network.requestWillBeSent', e => {
    net.requests.set(e.requestId, e.request.url);
    if (e.request.url.endsWith('/api/stream')) net.stream = e.requestId;
  });
  cdp.on('Network.loadingFinished', e => {
    if (e.requestId === net.stream) return;
    net.loadBytes += e.encodedDataLength;
    if ((net.requests.get(e.requestId) || '').includes('/api/log')) net.logLoaded = true;
  });
  cdp.on('Network.dataReceived', e => {
    if (e.requestId === net.stream) net.streamBytes += e.encodedDataLength;
  });
  cdp.on('Network.eventSourceMessageReceived', () => { net.streamMessages++; });
  return net;
}

async function jobEnd(sys, kind, afterId) {
  return until(async () => {
    const j = (await sys.state()).job;
    return j && j.kind === kind && j.id > afterId && !j.running && j;
  }, 'the ' + kind + ' job to end', JOB_TIMEOUT_MS);
}

// Records frames, long tasks and the stream while start() runs a job to its end.
async function measureJob(sys, page, net, kind, start) {
  const before = (await sys.state()).job;
  const afterId = before ? before.id : 0;
  await page.evaluate(() => {
    Object.assign(window.__bench, { recording: true, frames: [], longTasks: [] });
  });
  const bytes0 = net.streamBytes, msgs0 = net.streamMessages, t0 = Date.now();
  await start();
  const job = await jobEnd(sys, kind, afterId);
  const seconds = (Date.now() - t0) / 1000;
  const rec = await page.evaluate(() => {
    window.__bench.recording = false;
    return { frames: window.__bench.frames, longTasks: window.__bench.longTasks };
  });
  // The job dialog covers the page until it is closed, as a person would.
  await page.tap('#btn-job-close');
  const frames = [...rec.frames].sort((a, b) => a - b);
  return {
    seconds,
    ok: job.ok,
    total: job.total,
    frameMedian: quantile(frames, 0.5),
    frameP95: quantile(frames, 0.95),
    frameMax: frames[frames.length - 1],
    // The goal for the 95th percentile, as a share: p95 <= 20 ms is at most 5 % over.
    framesOver20: frames.filter(t => t > 20).length / frames.length * 100,
    longTasksPer10s: rec.longTasks.length / seconds * 10,
    longMsPer10s: rec.longTasks.reduce((a, b) => a + b, 0) / seconds * 10,
    messagesPerS: (net.streamMessages - msgs0) / seconds,
    kbPerS: (net.streamBytes - bytes0) / 1024 / seconds,
  };
}

// Opens the phone page in a fresh context (nothing cached) and waits for its first load.
async function loadPage(browser, sys) {
  let net;
  const page = await openPage(browser, sys.url + '/#matrix', PHONE, async p => {
    const cdp = await p.context().newCDPSession(p);
    await cdp.send('Network.enable');
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
    net = watchNetwork(cdp);
    await p.addInitScript(recorders);
  });
  const drawnMs = await until(() => page.evaluate(() => window.__bench.drawnAt), 'the matrix to be drawn', 30000);
  await until(() => net.logLoaded, 'the first load to finish');
  return { page, net, load: { drawnMs, loadKB: net.loadBytes / 1024 } };
}

async function oneRun(browser, sys, run) {
  const loads = [];
  for (let i = 1; i < loadsPerRun; i++) {
    const extra = await loadPage(browser, sys);
    loads.push(extra.load);
    await extra.page.context().close();
  }
  const { page, net, load } = await loadPage(browser, sys);
  loads.push(load);
  await page.waitForSelector('#dot.on');

  const scan = await measureJob(sys, page, net, 'scan', () => page.tap('#btn-scan'));
  // Every unit answered the scan, so one column's head marks 64 cells; the
  // column changes from run to run and the write goes either way.
  const apply = await measureJob(sys, page, net, 'apply', async () => {
    await page.tap(`#mx .ghead:nth-child(${1 + (run % 16)})`);
    const text = await page.textContent('#apply-text');
    if (!text.startsWith('Не записано изменений: 64.')) throw new Error('the column did not mark 64 cells: ' + text);
    await page.tap('#btn-apply');
  });
  if (page.errors.length) throw new Error('page errors: ' + page.errors.join('; '));
  await page.context().close();
  return { loads, scan, apply };
}

const f1 = v => v.toFixed(1);
const spread = (xs, fmt = f1) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${fmt(median(s))} (${fmt(s[0])}–${fmt(s[s.length - 1])})`;
};

function printJob(name, r) {
  console.log(`  ${name}: ${f1(r.seconds)} s, ${r.ok} of ${r.total} ok; frames median ${f1(r.frameMedian)} ms, ` +
    `95% ${f1(r.frameP95)} ms, max ${f1(r.frameMax)} ms, ${f1(r.framesOver20)} % over 20 ms; long tasks ${f1(r.longTasksPer10s)} taking ` +
    `${Math.round(r.longMsPer10s)} ms per 10 s; stream ${f1(r.messagesPerS)} messages and ${f1(r.kbPerS)} KB per s`);
}

function printSummary(results) {
  console.log(`median of ${results.length} (lowest–highest; the first load of all ${results.length * loadsPerRun}):`);
  const load = k => results.flatMap(r => r.loads.map(l => l[k]));
  console.log(`  first load: matrix drawn ${spread(load('drawnMs'), Math.round)} ms after navigation, ` +
    `${spread(load('loadKB'))} KB on the wire`);
  for (const name of ['scan', 'apply']) {
    const of = k => results.map(r => r[name][k]);
    console.log(`  ${name}: frames median ${spread(of('frameMedian'))} ms, 95% ${spread(of('frameP95'))} ms, ` +
      `max ${spread(of('frameMax'))} ms, ${spread(of('framesOver20'))} % over 20 ms; long tasks ${spread(of('longTasksPer10s'))} taking ` +
      `${spread(of('longMsPer10s'), Math.round)} ms per 10 s; stream ${spread(of('messagesPerS'))} messages and ` +
      `${spread(of('kbPerS'))} KB per s`);
  }
}

const sys = await startSystem({ simArgs: ['-units', '64', '-bus-up', '-bus-timing', '-count-time', '100ms'] });
const browser = await launchBrowser();
try {
  const results = [];
  for (let run = 0; run < runs; run++) {
    const r = await oneRun(browser, sys, run);
    for (const l of r.loads) {
      console.log(`run ${run + 1}: matrix drawn ${Math.round(l.drawnMs)} ms after navigation, first load ${f1(l.loadKB)} KB`);
    }
    printJob('scan', r.scan);
    printJob('apply', r.apply);
    results.push(r);
  }
  printSummary(results);
} finally {
  await browser.close();
  await sys.stop();
}

// The page of RUX DALI: shows the last snapshot of the installation, follows
// the event stream and drives everything through the JSON API. This module
// builds the screens and hands each snapshot and stream message to them.
import { getJSON } from './api.js';
import { buildDialogs, dismissJob, renderJob } from './dialogs.js';
import { buildStrip } from './own-jobs.js';
import { buildDiscovery } from './discovery.js';
import { buildFrame, fillController, renderFrame } from './frame.js';
import { renderGroups } from './groups.js';
import { addLog, buildLog, renderLogHint } from './log.js';
import { buildLogout, firstState as signedInState, renderLogout } from './login.js';
import { buildMatrixTab, endOfWrite, renderMatrix, renderMatrixJob } from './matrix.js';
import { buildMatrixGestures } from './matrix-gestures.js';
import { buildCellMenu } from './matrix-menu.js';
import { toast } from './notices.js';
import { buildPlan, renderPlan, renderPlanJob } from './plan.js';
import { S, keepSnapshot } from './state.js';
import { openStream } from './stream.js';
import { buildCheck, renderCheck } from './switch-check.js';
import { renderSwitches } from './switches.js';
import { buildTabs, initialTab, showTab } from './tabs.js';
import { renderUnits } from './units.js';
import { buildWalk, renderWalk } from './walk.js';

function applyState(s) {
  if (!s || !Array.isArray(s.units)) return;
  const first = !S;
  // The result of an operation from before the page was opened is not shown.
  if (first && s.job && !s.job.running) dismissJob(s.job.id);
  // Each screen touches only what changed, and a hidden tab only notes that it missed something.
  const changes = keepSnapshot(s);
  renderFrame(changes);
  renderUnits(changes);
  renderGroups(changes);
  renderMatrix(changes);
  renderSwitches(changes);
  renderPlan(s);
  renderPlanJob(s.job);
  endOfWrite(s.job);
  renderJob(s.job);
  renderWalk(s.job);
  renderRemapParts(s, s.job);
  renderCheck(s.job);
  renderLogHint();
  renderLogout(s);
  if (first) {
    fillController();
    performance.mark('rux-first-state');
  }
}

function onJobMessage(job) {
  if (!S || !job) return;
  S.job = job;
  renderMatrixJob();
  drawJob(job);
}

function drawJob(job) {
  renderJob(job);
  renderWalk(job);
  renderRemapParts(null, job);
  renderCheck(job);
  renderPlanJob(job);
}

// While a job runs a state or job message comes every few frames, and drawing
// each would make one frame in six a long one on a phone. During a job they
// are drawn at most every DRAW_GAP_MS, of a burst the last of each kind in the
// order they came; any other message, the job's end among them, at once.
const DRAW_GAP_MS = 400;
const waiting = new Map();  // kind -> the last message of that kind not yet drawn
let drawTimer = 0;
let lastDraw = -Infinity;

function drawSoon(kind, data) {
  waiting.delete(kind);
  waiting.set(kind, data);
  const job = kind === 'state' ? data?.job : data;
  const gap = job?.running ? lastDraw + DRAW_GAP_MS - performance.now() : 0;
  if (gap <= 0) {
    clearTimeout(drawTimer);
    drawWaiting();
  } else if (!drawTimer) {
    drawTimer = setTimeout(drawWaiting, gap);
  }
}

function drawWaiting() {
  drawTimer = 0;
  lastDraw = performance.now();
  const messages = [...waiting];
  waiting.clear();
  for (const [kind, data] of messages) (kind === 'state' ? applyState : onJobMessage)(data);
}

// The remap is needed only after a re-addressing: its module loads when a
// snapshot or a remap job first shows up, not with the page. Its renders run
// in the order the messages came.
let remapModule = null;
function renderRemapParts(s, job) {
  if (!remapModule && !(s && s.readdress) && !(job && job.kind === 'remap')) return;
  remapModule ??= import('./remap.js').then(m => {
    m.buildRemap();
    return m;
  });
  remapModule.then(m => {
    if (s) m.renderReaddress(s);
    m.renderRemap(job);
  });
}

// The unit, group and switch screens build themselves when first shown.
function build() {
  buildTabs();
  buildFrame();
  buildDialogs();
  buildDiscovery();
  buildMatrixTab();
  buildMatrixGestures();
  buildCellMenu();
  buildLog();
  buildLogout();
  buildWalk();
  buildCheck();
  buildPlan();
  buildStrip(drawJob);
}

async function start() {
  // The request goes out first so the server answers while the page builds.
  const firstState = signedInState();
  build();
  showTab(initialTab());
  const state = await firstState;
  if (state) applyState(state);
  const log = await getJSON('/api/log?n=200');
  if (Array.isArray(log)) addLog(log);
  openStream({
    state: s => drawSoon('state', s),
    log: entry => addLog([entry]),
    job: job => drawSoon('job', job),
    toast: t => { if (t) toast(String(t.text), t.kind); },
  });
}

start();

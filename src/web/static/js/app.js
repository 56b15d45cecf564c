// The page of RUX DALI: shows the last snapshot of the installation, follows
// the event stream and drives everything through the JSON API. This module
// builds the screens and hands each snapshot and stream message to them.
import { getJSON } from './api.js';
import { buildDialogs, dismissJob, renderJob } from './dialogs.js';
import { buildDiscovery } from './discovery.js';
import { buildFrame, fillController, renderFrame } from './frame.js';
import { renderGroups } from './groups.js';
import { addLog, buildLog, renderLogHint } from './log.js';
import { buildLogout, firstState as signedInState, renderLogout } from './login.js';
import { buildMatrixTab, endOfWrite, renderMatrix, renderMatrixJob } from './matrix.js';
import { buildMatrixGestures } from './matrix-gestures.js';
import { buildCellMenu } from './matrix-menu.js';
import { toast } from './notices.js';
import { buildRemap, renderReaddress, renderRemap } from './remap.js';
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
  endOfWrite(s.job);
  renderJob(s.job);
  renderWalk(s.job);
  renderRemap(s.job);
  renderCheck(s.job);
  renderReaddress(s);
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
  renderJob(job);
  renderWalk(job);
  renderRemap(job);
  renderCheck(job);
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
  buildRemap();
  buildCheck();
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
    state: applyState,
    log: entry => addLog([entry]),
    job: onJobMessage,
    toast: t => { if (t) toast(String(t.text), t.kind); },
  });
}

start();

// The matrix's pending edits as their one owner keeps them, without a browser:
// the page's modules bundled as the build bundles them, then driven in node
// against a snapshot of four units.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = process.env.RUX_BIN_DIR || path.resolve(here, '../../build');
const out = mkdtempSync(path.join(tmpdir(), 'rux-edits-'));
after(() => rmSync(out, { recursive: true, force: true }));
const js = name => JSON.stringify(path.resolve(here, '../../src/web/static/js', name));
const bundle = path.join(out, 'edits.mjs');
writeFileSync(bundle, execFileSync('esbuild', ['--bundle', '--format=esm', '--log-level=warning',
  '--alias:sqi=' + path.join(binDir, 'src/web/api/sqi.js')],
{ input: `export * from ${js('edits.js')}; export { keepSnapshot } from ${js('state.js')};` }));
const e = await import(bundle);

const showUnits = masks => e.keepSnapshot({
  status: { addr: '127.0.0.1:1824' }, units: masks.map((groups, index) => ({ index, groups })), groups: [], switches: [],
});

// Unit 0 is in group 0, unit 1 in groups 0 and 2, units 2 and 3 in none.
beforeEach(() => {
  showUnits([0b1, 0b101, 0, 0]);
  e.clearEdits();
});

test('an edit holds what the unit does not report, and one it reports already is none', () => {
  const cases = [[0, 0, false, true], [0, 0, true, false], [2, 3, true, true], [1, 2, true, false], [1, 1, false, false]];
  for (const [u, g, want, edited] of cases) {
    e.clearEdits();
    e.setEdit(u, g, want);
    assert.equal(e.isEdited(u, g), edited, `${u}:${g} -> ${want}`);
    assert.equal(e.effective(u, g), want, `${u}:${g} -> ${want}`);
    assert.equal(e.editCount(), edited ? 1 : 0);
  }
});

test('a write lists removals first and judges anew; what it left pending ends marked', () => {
  e.setEdit(3, 1, true);
  e.setEdit(0, 0, false);
  e.setEdit(2, 5, true);
  e.setEdit(1, 2, false);
  e.failEdit(3, 1, true);
  assert.deepEqual(e.startWrite(), [
    { unit: 0, group: 0, member: false }, { unit: 1, group: 2, member: false },
    { unit: 2, group: 5, member: true }, { unit: 3, group: 1, member: true },
  ]);
  assert.equal(e.failedCount(), 0);
  // The units took all but unit 3's addition.
  showUnits([0, 0b1, 0b100000, 0]);
  e.dropReported();
  assert.equal(e.editCount(), 1);
  assert.equal(e.failRemaining(), true);
  assert.ok(e.isFailed(3, 1) && e.isEdited(3, 1));
});

test('a single write confirmed or refused leaves the cell plain or marked with the wanted membership', () => {
  e.failEdit(2, 0, true);
  assert.ok(e.isFailed(2, 0) && e.effective(2, 0));
  e.setEdit(2, 0, true);
  assert.ok(!e.isFailed(2, 0), 'a new edit of the cell clears its mark');
  e.confirmEdit(2, 0);
  assert.ok(!e.isEdited(2, 0) && !e.isFailed(2, 0));
  assert.equal(e.failRemaining(), false);
});

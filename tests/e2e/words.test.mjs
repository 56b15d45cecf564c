// The page's words for counts and spans of time, as tables of cases: the
// module is plain JavaScript, so node runs it without a browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LAMPS, LAMPS_OF, counted, duration, plural } from '../../src/web/static/js/words.js';

test('a count takes the Russian form its last digits ask for', () => {
  const cases = [
    [0, 'светильников'], [1, 'светильник'], [2, 'светильника'], [4, 'светильника'], [5, 'светильников'],
    [10, 'светильников'], [11, 'светильников'], [12, 'светильников'], [14, 'светильников'], [15, 'светильников'],
    [21, 'светильник'], [22, 'светильника'], [25, 'светильников'], [64, 'светильника'], [100, 'светильников'],
    [101, 'светильник'], [111, 'светильников'], [112, 'светильников'], [122, 'светильника'], [1001, 'светильник'],
  ];
  for (const [n, want] of cases) assert.equal(plural(n, LAMPS), want, String(n));
  assert.equal(counted(54, LAMPS), '54 светильника');
  assert.equal(counted(1, LAMPS_OF), '1 светильника');
  assert.equal(counted(11, LAMPS_OF), '11 светильников');
});

test('a span of seconds reads as people say it', () => {
  const cases = [[0, '0 с'], [59, '59 с'], [60, '1 мин 0 с'], [214, '3 мин 34 с'], [3599, '59 мин 59 с'],
    [3600, '1 ч 0 мин'], [7505, '2 ч 5 мин'], [86400, '1 сут 0 ч'], [90061, '1 сут 1 ч'], [12.7, '12 с']];
  for (const [s, want] of cases) assert.equal(duration(s), want, String(s));
});

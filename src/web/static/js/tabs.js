// The tab bar: the active tab lives in the address's fragment and in local storage.
import { $ } from './dom.js';

const TABS = ['units', 'groups', 'matrix', 'switches', 'plan', 'log'];
const TAB_KEY = 'rux-dali-tab';
const shownHooks = new Map();  // tab -> what to do each time it is shown
let shownTab = null;

const validTab = name => (TABS.includes(name) ? name : null);

export function initialTab() {
  const frag = location.hash.slice(1);
  if (frag) return validTab(frag) || 'units';
  let stored = null;
  try {
    stored = localStorage.getItem(TAB_KEY);
  } catch { /* storage off, as in private browsing */ }
  return validTab(stored) || 'units';
}

export const isShown = name => shownTab === name;

export function onTabShown(name, fn) {
  if (!shownHooks.has(name)) shownHooks.set(name, []);
  shownHooks.get(name).push(fn);
}

// A screen on a hidden tab does no work: draw(changes) runs while the tab is
// shown; after snapshots it missed, the tab draws once, whole (null), when shown.
// build, when given, makes the screen's elements the first time it is shown,
// so a page opened on another tab does not wait for them.
export function drawnWhenShown(name, draw, build = null) {
  let missed = false;
  onTabShown(name, () => {
    if (build) {
      build();
      build = null;
      missed = true;
    }
    if (!missed) return;
    missed = false;
    draw(null);
  });
  return changes => {
    if (isShown(name)) draw(changes);
    else missed = true;
  };
}

export function showTab(name) {
  const tab = validTab(name) || 'units';
  shownTab = tab;
  for (const b of $('tabs').children) b.classList.toggle('active', b.dataset.tab === tab);
  for (const t of TABS) $('tab-' + t).classList.toggle('active', t === tab);
  try {
    localStorage.setItem(TAB_KEY, tab);
  } catch { /* storage off, as in private browsing */ }
  if (location.hash !== '#' + tab) history.replaceState(null, '', '#' + tab);
  for (const fn of shownHooks.get(tab) || []) fn();
}

export function buildTabs() {
  for (const b of $('tabs').children) b.addEventListener('click', () => showTab(b.dataset.tab));
  addEventListener('hashchange', () => showTab(location.hash.slice(1)));
}

// The discovery dialog: one broadcast search of the networks the server is
// on, the devices that answered, and a connection to the one the user picks.
import { post } from './api.js';
import { $, el } from './dom.js';
import { connect } from './frame.js';

const kSearchMs = 3000;
let searches = 0;  // only the newest search may fill the list

// What a device told of itself, then where it was found; "—" means it did not say.
function details(d) {
  const told = v => v && v !== '—';
  const parts = [];
  if (told(d.mac)) parts.push('MAC ' + d.mac);
  if (told(d.serial)) parts.push('S/N ' + d.serial);
  if (told(d.firmware)) parts.push('прошивка ' + d.firmware);
  if (d.via) parts.push('через ' + d.via);
  return parts.join(' · ');
}

function choose(ip) {
  $('host').value = ip;
  $('discover-dlg').hidden = true;
  connect();
}

function foundItem(d) {
  return el('button', { className: 'found', onclick: () => choose(d.ip) },
    el('span', { className: 'found-ip mono', textContent: d.ip }),
    el('span', { className: 'found-text' },
      el('span', { textContent: d.name }),
      el('span', { className: 'hint', textContent: details(d) })));
}

const note = text => el('p', { className: 'hint', textContent: text });

// A refused search says why in the dialog, where the empty list is.
async function findDevices() {
  const search = ++searches;
  const list = $('discover-list');
  list.replaceChildren(note('Идёт широковещательный поиск…'));
  $('discover-dlg').hidden = false;
  const { data: found, error } = await post('/api/discover', { timeout_ms: kSearchMs });
  if (search !== searches) return;
  if (error) {
    list.replaceChildren(el('p', { className: 'bad', textContent: error }));
    return;
  }
  if (!Array.isArray(found) || found.length === 0) {
    list.replaceChildren(note('Ничего не найдено. Проверьте, что вы в одной сети с контроллером '
      + 'и что порт 1902 не занят другой утилитой поиска.'));
    return;
  }
  list.replaceChildren(...found.map(foundItem));
}

export function buildDiscovery() {
  $('btn-discover').addEventListener('click', findDevices);
  $('btn-discover-again').addEventListener('click', findDevices);
  $('btn-discover-close').addEventListener('click', () => { $('discover-dlg').hidden = true; });
}

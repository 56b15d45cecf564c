// The traffic log as a CSV file: every entry the service keeps, one row each,
// for a spreadsheet or a report to the customer.
import { wholeLog } from './api.js';
import { downloadFile, fileTag } from './dom.js';
import { toast } from './notices.js';
import { S, controllerAddr } from './state.js';

const HEADER = ['№', 'дата', 'время', 'вид', 'текст', 'кадр (HEX)', 'команда'];

// Russian Excel splits on semicolons: a comma is the decimal separator there.
const SEP = ';';

// A field quoted when it must be: quotes doubled, separators and line breaks kept inside the quotes.
const csvField = v => (/[";\r\n]/.test(v) ? '"' + v.replaceAll('"', '""') + '"' : v);

const cmdText = cmd => (cmd ? '0x' + cmd.toString(16).toUpperCase().padStart(2, '0') : '');

// Rows end in CRLF; the byte order mark makes Excel read the file as UTF-8.
export function logCSV(entries) {
  const rows = [HEADER, ...entries.map(e => [String(e.seq), e.date || '', e.time, e.kind, e.text, e.hex || '', cmdText(e.cmd)])];
  return '\uFEFF' + rows.map(r => r.map(csvField).join(SEP) + '\r\n').join('');
}

export async function downloadLogCSV() {
  const entries = await wholeLog();
  if (!Array.isArray(entries)) {
    toast('журнал не загрузился', 'error');
    return;
  }
  const day = new Date().toISOString().slice(0, 10);
  const tag = S ? fileTag(controllerAddr(S)) : 'rux-dali';
  downloadFile('rux-dali-log_' + tag + '_' + day + '.csv', new Blob([logCSV(entries)], { type: 'text/csv;charset=utf-8' }));
}

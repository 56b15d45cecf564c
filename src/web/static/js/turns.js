// The walks where the units blink in turn and the installer answers for each
// (the naming walk, the remap): the dialog follows the job, one prompt per
// blinking unit and one answer per prompt. Each walk brings its own parts:
//   count(job)       the progress count's text
//   refresh()        the pick list, redrawn with each record
//   prompt(unit)     a new unit's prompt on screen, its buttons enabled
//   setButtons(on)   the answer buttons enabled or not
//   regained()       after a refused answer gave the prompt back (optional)
//   end(job)         before the end view shows (optional)
import { api } from './api.js';
import { $, setProp } from './dom.js';
import { promptDialog } from './prompt-dialog.js';

export function unitTurns(prefix, kind, parts) {
  const dialog = promptDialog(prefix, kind);
  let prompted = null;   // the unit whose prompt is on screen
  let answering = null;  // the unit whose answer is on its way

  function step(job) {
    dialog.progress(job, parts.count(job));
    parts.refresh();
    const unit = job.unit;
    if (unit === undefined) {
      prompted = null;
      parts.setButtons(false);
      setProp($(prefix + '-now'), 'textContent', job.message || 'Подождите…');
      return;
    }
    if (unit === prompted) return;
    prompted = unit;
    parts.prompt(unit);
  }

  function end(job) {
    if (dialog.endShown()) return;
    prompted = null;
    parts.end?.(job);
    dialog.showEnd(job);
  }

  return {
    openStart: dialog.openStart,
    prompted: () => prompted,
    start: (path, body) => {
      prompted = null;
      parts.setButtons(false);
      dialog.begin(path, body);
    },
    close: () => {
      prompted = null;
      dialog.close();
    },
    // Every job record, from the stream or a snapshot.
    render: job => dialog.follow(job, step, end),
    // One answer per prompt; a refused one gives the prompt back. The stream
    // may bring the next prompt before this answer's reply: that prompt takes
    // its own answer at once. Yields the reply, or null.
    answer: async (path, body) => {
      const unit = prompted;
      if (unit === null || answering === unit) return null;
      answering = unit;
      parts.setButtons(false);
      const r = await api(path, { unit, ...body });
      if (answering === unit) answering = null;
      if (!r && prompted === unit) {
        parts.setButtons(true);
        parts.regained?.();
      }
      return r;
    },
  };
}

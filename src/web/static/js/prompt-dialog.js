// The dialogs of the jobs that wait on the installer (the naming walk, the
// remap, the switch checklist): in the dialog prefix-dlg, the views
// prefix-start (where there is one), prefix-step and prefix-end, the
// progress bar and count, and the end view with the job's result. Each
// follows the job records of its kind, so a reloaded page (or a second one,
// from its strip) picks its job up where it stands. A job another device
// started opens here only from its strip.
import { $, setProp } from './dom.js';
import { isOwn, startJob } from './own-jobs.js';

export function promptDialog(prefix, kind) {
  let followed = 0;  // id of the job this dialog shows; 0: none
  const dialog = () => $(prefix + '-dlg');
  const show = view => {
    for (const name of ['start', 'step', 'end']) {
      const part = $(prefix + '-' + name);
      if (part) setProp(part, 'hidden', name !== view);
    }
    setProp(dialog(), 'hidden', false);
  };
  return {
    // Every job record, from the stream or a snapshot: step(job) draws the
    // running job's step view, end(job) each record of the followed job once it ended.
    follow: (job, step, end) => {
      // Another device's job shows as the strip here until it is opened on purpose.
      if (!job || job.kind !== kind || (job.running && !isOwn(job))) return;
      if (job.running) {
        followed = job.id;
        show('step');
        step(job);
        return;
      }
      if (job.id === followed) end(job);
    },
    close: () => {
      followed = 0;
      dialog().hidden = true;
    },
    openStart: () => {
      dialog().firstElementChild.classList.remove('bad');
      show('start');
      $('btn-' + prefix + '-start').focus();
    },
    // Ready for the job's first record before asking: on a slow link the
    // stream can bring the first prompt before the answer to this request.
    begin: async (path, body) => {
      setProp($(prefix + '-now'), 'textContent', 'Готовим обход…');
      show('step');
      if (!await startJob(path, body)) show('start');
    },
    progress: (job, text) => {
      setProp($(prefix + '-bar').style, 'transform', 'scaleX(' + (job.total > 0 ? job.done / job.total : 0) + ')');
      setProp($(prefix + '-count'), 'textContent', text);
    },
    endShown: () => !$(prefix + '-end').hidden,
    showEnd: job => {
      dialog().firstElementChild.classList.toggle('bad', !!job.error);
      setProp($(prefix + '-result'), 'textContent', job.error ? 'Ошибка: ' + job.error + '\n' + job.message : job.message);
      show('end');
      $('btn-' + prefix + '-done').focus();
    },
  };
}

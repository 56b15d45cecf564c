// What the page knows of the installation: the last snapshot, nothing of its own.

export const UNITS = 64, GROUPS = 16, PORTS = 35, MAXLVL = 254;
export const DALI_RX_PORT = 15;  // input 16 carries the DALI bus's receive line

// The last snapshot; nothing renders until it exists. Replaced only through keepSnapshot.
export let S = null;

export function keepSnapshot(s) {
  S = s;
}

export const jobRunning = () => !!(S && S.job && S.job.running);

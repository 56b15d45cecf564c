// Russian words for people: plural forms of counted things, and times.

// The form of a noun after n: forms are [1, 2–4, 5–20] as in "светильник",
// "светильника", "светильников"; 11–14 take the third.
export function plural(n, [one, few, many]) {
  const abs = Math.abs(n) % 100, last = abs % 10;
  if (abs >= 11 && abs <= 14) return many;
  if (last === 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

// "10 светильников".
export const counted = (n, forms) => n + ' ' + plural(n, forms);

export const LAMPS = ['светильник', 'светильника', 'светильников'];
// After "у": у 1 светильника, у 5 светильников.
export const LAMPS_OF = ['светильника', 'светильников', 'светильников'];
export const CHANGES = ['изменение', 'изменения', 'изменений'];
export const INPUTS = ['вход', 'входа', 'входов'];
export const ADDRESSES = ['адрес', 'адреса', 'адресов'];
// Before a count: "размещён 1 из 64", "размещено 61 из 64".
export const PLACED = ['размещён', 'размещено', 'размещено'];

// A span of seconds as people say it: "3 мин 34 с", "2 ч 5 мин", "12 с".
export function duration(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60), rest = s % 60;
  if (d > 0) return d + ' сут ' + h + ' ч';
  if (h > 0) return h + ' ч ' + m + ' мин';
  if (m > 0) return m + ' мин ' + rest + ' с';
  return rest + ' с';
}

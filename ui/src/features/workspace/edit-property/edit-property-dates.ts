// Calendar values at the date picker's edge: a day without time is stored as the UTC midnight of that
// day, and the picker shows it as the same local day.
export function toCivilPickerDate(stored: number, includeTime: boolean): Date {
  if (includeTime) return new Date(stored);
  const d = new Date(stored);
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

export function fromCivilPickerDate(picked: Date, includeTime: boolean): number {
  if (includeTime) return picked.getTime();
  return Date.UTC(picked.getFullYear(), picked.getMonth(), picked.getDate());
}

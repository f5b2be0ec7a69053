/** One class name or another by a condition. */
export function classFor(condition: unknown, whenTrue: string, whenFalse = ''): string {
  return condition ? whenTrue : whenFalse;
}

// What else ends when a module instance ends for good (its tab or panel closed, not moved): a built-in
// module that holds something outside its component (a web view, shells) registers how that ends when
// its code loads; a module whose code never loaded holds nothing to end.
export interface EndingModuleInstance {
  id: string;
  type: string;
}

const ends: ((instance: EndingModuleInstance) => void)[] = [];

export function onModuleInstanceEnd(end: (instance: EndingModuleInstance) => void): void {
  ends.push(end);
}

export function endModuleInstanceHoldings(instance: EndingModuleInstance): void {
  for (const end of ends) end(instance);
}

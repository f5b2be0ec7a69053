// A slot that a lower layer owns and a higher one fills at start: the lower layer reads the piece at
// each use, so that it never imports the layer above it. Reading it before anything was registered is
// a fault of the start order, named by the slot's own text.

export interface RegistrationSlot<T> {
  /** Registers the piece (a later registration replaces it). */
  set(value: T): void;
  /** The registered piece; throws the slot's text while there is none. */
  get(): T;
}

export function registrationSlot<T>(missingText: string): RegistrationSlot<T> {
  let value: T | null = null;
  return {
    set: (next) => {
      value = next;
    },
    get: () => {
      if (value === null) throw new Error(missingText);
      return value;
    },
  };
}

// See https://svelte.dev/docs/kit/types#app.d.ts
/// <reference path="../documentation/index.d.ts" />
declare global {
  namespace App {}
}
export {};

declare module 'virtual:ostrelan-icons/kit' {
  import type { IconCollection } from './types';
  const kit: { mono: IconCollection; colored: IconCollection };
  export default kit;
}
declare module 'virtual:ostrelan-icons/manifest' {
  /** Public icon set prefix → number of chunk files under /icons/<prefix>/. */
  const manifest: Record<string, number>;
  export default manifest;
}
declare module 'virtual:ostrelan-icons/subset/*' {
  import type { IconCollection } from './types';
  const subset: IconCollection;
  export default subset;
}

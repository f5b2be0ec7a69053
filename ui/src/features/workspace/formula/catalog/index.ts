export * from './formula-catalog.data';
export * from './formula-catalog.search';

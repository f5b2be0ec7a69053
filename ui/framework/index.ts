export * from './core';
export * from './event';
export * from './window';
export * from './store';
export * from './services';
export * from './menu';

export * from './core';
export * from './event';
export * from './window';

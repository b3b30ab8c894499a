export * from './bridge.js';
export * from './services.js';
export * from './drag-region.js';

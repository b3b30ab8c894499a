export * from './bridge.js';
export * from './services.js';

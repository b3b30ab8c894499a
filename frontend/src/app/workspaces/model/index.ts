// The workspace and layout model: records, identifiers, pane JSON, pane trees and list operations.
export * from './ids.js';
export * from './colors.js';
export * from './pane-json.js';
export * from './pane-tree.js';
export * from './workspace.js';
export * from './workspace-list-model.js';
export * from './workspace-badge.js';

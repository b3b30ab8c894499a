// The configuration's warnings about key bindings: lines naming an action that neither the
// catalog nor a feature declares.
import type { ConfigDiagnostic } from '../config/config-parser.js';
import { isCatalogAction } from './catalog.js';
import { parseKeybindLine } from './keybind.js';

export function unknownActionText(name: string, line: string): string {
  return `Unknown action "${name}" in keybind = ${line}`;
}

export function keybindingDiagnostics(
  config: { keybind?: unknown },
  declared: { has(name: string): boolean },
): ConfigDiagnostic[] {
  const lines = Array.isArray(config.keybind) ? config.keybind : [];
  const diagnostics: ConfigDiagnostic[] = [];
  for (const line of lines) {
    if (typeof line !== 'string') continue;
    const name = parseKeybindLine(line)?.action.actionName;
    if (name && !isCatalogAction(name) && !declared.has(name)) {
      diagnostics.push({ level: 'warning', message: unknownActionText(name, line) });
    }
  }
  return diagnostics;
}

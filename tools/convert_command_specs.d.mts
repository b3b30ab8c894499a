// Types of convert_command_specs.mjs for the front end's tests.
export interface BindingEntry {
  command: string;
  path: string[];
  option?: string;
  args?: unknown;
  providers: Record<string, unknown>[];
}
export interface ConvertStats {
  filesystem: number;
  bound: number;
  skipped: string[];
  linked: number;
  unbound: { where: string; value: string; reason: string }[];
  dynamicLinks: string[];
  brokenLinks: string[];
  byProvider: Record<string, number>;
}
export const UNBOUND_REASONS: Record<string, string>;
export function generatorBinding(generator: unknown, argName?: string): { binding: Record<string, unknown> } | { reason: string };
export function unboundReport(stats: ConvertStats): string;
export function isTopLevel(name: string): boolean;
export function convertElement(raw: unknown, stats?: Partial<ConvertStats>, where?: string[]): unknown;
export function applyBinding(spec: Record<string, unknown>, entry: BindingEntry): void;
export function convertSpec(raw: unknown, name: string, bindings: BindingEntry[], stats?: Partial<ConvertStats>): Record<string, unknown> | null;
export function fileOf(name: string): string;
export function convertCollection(options: {
  collectionDir: string; ownSpec: { name: string; description?: string }; bindings: BindingEntry[]; warn?: (message: string) => void;
}): Promise<{ files: Map<string, string>; manifest: { name: string; file: string; description?: string }[]; stats: ConvertStats; collectionNames: string[] }>;
export function checkCommandSpecs(outDir: string, options?: { firstName?: string; topLevel?: Set<string> }): string[];
export function writeOutput(outDir: string, files: Map<string, string>): Promise<{ written: number; removed: number }>;

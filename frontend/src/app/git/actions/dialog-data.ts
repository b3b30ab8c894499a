// What the git view's own dialogs take and give back.

export interface PromptField {
  key: string;
  label: string;
  placeholder?: string;
  value: string;
  required?: boolean;
  /** Offers "Browse": the current value to a chosen one, or null. */
  browse?: (current: string) => Promise<string | null>;
}

export type PromptValues = Record<string, string>;

export interface PromptData {
  message?: string;
  fields: PromptField[];
  confirmLabel: string;
  /** Values to merge after a field changed. */
  derive?: (changed: string, values: PromptValues) => PromptValues;
  /** Runs the confirmed values; the dialog stays open while it runs and when it returns false. */
  submit?: { run: (values: PromptValues) => Promise<boolean>; label: () => string };
}

export interface PromptResult {
  values: PromptValues;
}

export interface BranchChoiceItem {
  name: string;
  detail: string;
  keptReason: string | null;
}

export interface BranchChoiceData {
  message: string;
  items: BranchChoiceItem[];
  remoteOption?: { label: string; remoteBranchesFor: (chosen: readonly string[]) => string[] };
}

export interface BranchChoiceResult {
  names: string[];
  alsoRemote: boolean;
}

export const REMOTE_DELETE_WARNING =
  'The remote branches are deleted for everyone. This may also delete the work of others who pushed to the same remote branches.';
export const REMOTE_NONE_TO_DELETE =
  'None to delete: no upstream, still tracked by another branch, or a default branch';

/** Every value trimmed. */
export function trimmedValues(values: PromptValues): PromptValues {
  return Object.fromEntries(Object.entries(values).map(([k, v]) => [k, v.trim()]));
}

export function requiredFilled(fields: readonly PromptField[], values: PromptValues): boolean {
  return fields.every((f) => !f.required || (values[f.key] ?? '').trim() !== '');
}

export function deleteButtonLabel(count: number): string {
  return ` Delete ${count} ${count === 1 ? 'branch' : 'branches'}`;
}

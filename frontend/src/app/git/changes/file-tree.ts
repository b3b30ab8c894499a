// The rows of a changed-file list shown as folders: folders in locale order before the files of
// their level, a folder with only one sub-folder and no files merged with it into one row.
import type { StatusEntry } from '../git-model.js';
import { fileName } from '../git-helpers.js';

export type FileListKind = 'unstaged' | 'staged' | 'conflicted' | 'commit';
export type FileListMode = 'path' | 'tree';

export type TreeRow =
  | { kind: 'dir'; path: string; name: string; depth: number }
  | { kind: 'file'; file: StatusEntry; name: string; depth: number };

interface Folder {
  folders: Map<string, Folder>;
  files: StatusEntry[];
}

const collator = new Intl.Collator(undefined, { numeric: true });

const newFolder = (): Folder => ({ folders: new Map(), files: [] });

export function fileTree(files: readonly StatusEntry[], collapsed: ReadonlySet<string> = new Set()): TreeRow[] {
  const root = newFolder();
  for (const file of files) {
    const parts = file.path.replace(/\/+$/, '').split('/');
    parts.pop();
    let folder = root;
    for (const part of parts) {
      let next = folder.folders.get(part);
      if (!next) folder.folders.set(part, (next = newFolder()));
      folder = next;
    }
    folder.files.push(file);
  }
  const rows: TreeRow[] = [];
  const walk = (folder: Folder, prefix: string, depth: number) => {
    const names = [...folder.folders.keys()].sort(collator.compare);
    for (const first of names) {
      let name = first;
      let inner = folder.folders.get(first)!;
      while (inner.files.length === 0 && inner.folders.size === 1) {
        const [only, next] = [...inner.folders][0]!;
        name = `${name}/${only}`;
        inner = next;
      }
      const path = prefix + name;
      rows.push({ kind: 'dir', path, name, depth });
      if (!collapsed.has(path)) walk(inner, `${path}/`, depth + 1);
    }
    const own = [...folder.files].sort((a, b) => collator.compare(a.path, b.path));
    for (const file of own) rows.push({ kind: 'file', file, name: fileName(file.path.replace(/\/+$/, '')), depth });
  };
  walk(root, '', 0);
  return rows;
}

/** Left padding of a row in rem. */
export function rowIndent(row: TreeRow, mode: FileListMode): number {
  return 0.5 + 0.9 * row.depth + (mode === 'tree' && row.kind === 'file' ? 0.9 : 0);
}

// When a tree node is open: always with `expandAll`; otherwise when its key is in the toggled set
// exactly when the tree starts closed, so that toggling flips the default.
export function isNodeOpen(
  key: string,
  expandAll: boolean,
  closedAtFirst: boolean,
  toggled: ReadonlySet<string>,
): boolean {
  return expandAll || toggled.has(key) === closedAtFirst;
}

// The process tree of a terminal's shell as the panel shows it: nodes built from the host's flat
// list, the filter by name or process id, and the memory and run-time texts.
import type { ProcessDetails, ProcessStatus, ProcessTreeSnapshot } from '../../ports/hosts.port.js';

export interface ProcessNode {
  processDetails: ProcessDetails;
  childProcessNodes: ProcessNode[];
}

/** Statuses the tree shows as a flag. */
export const FLAGGED_STATUSES: ReadonlySet<ProcessStatus> = new Set<ProcessStatus>(['Zombie', 'Dead', 'Stopped']);

/**
 * The descendants as nodes: those whose parent is the root process are the top level, the others
 * hang under their parent when the parent is among the descendants, and are left out otherwise.
 */
export function buildProcessTree(snapshot: ProcessTreeSnapshot): ProcessNode[] {
  const nodes = new Map<number, ProcessNode>();
  for (const d of snapshot.descendants) nodes.set(d.processId, { processDetails: d, childProcessNodes: [] });
  const top: ProcessNode[] = [];
  for (const d of snapshot.descendants) {
    const node = nodes.get(d.processId)!;
    if (d.parentProcessId === snapshot.rootProcessId) {
      top.push(node);
    } else if (d.parentProcessId !== null && d.parentProcessId !== d.processId) {
      nodes.get(d.parentProcessId)?.childProcessNodes.push(node);
    }
  }
  return top;
}

/**
 * The nodes the filter keeps: a node whose name or id contains the filter keeps all its children;
 * any other stays only with the branches below it that match. A blank filter keeps everything.
 */
export function filterProcessTree(nodes: readonly ProcessNode[], filter: string): ProcessNode[] {
  const wanted = filter.trim().toLowerCase();
  if (wanted === '') return [...nodes];
  const keep = (node: ProcessNode): ProcessNode | null => {
    const d = node.processDetails;
    if (d.name.toLowerCase().includes(wanted) || String(d.processId).includes(wanted)) return node;
    const children = node.childProcessNodes.map(keep).filter((n): n is ProcessNode => n !== null);
    return children.length > 0 ? { processDetails: d, childProcessNodes: children } : null;
  };
  return nodes.map(keep).filter((n): n is ProcessNode => n !== null);
}

/** The memory of a process and everything below it in the list. */
export function totalMemory(snapshot: ProcessTreeSnapshot): number {
  return (snapshot.rootProcess?.memoryBytes ?? 0) + snapshot.descendants.reduce((sum, d) => sum + d.memoryBytes, 0);
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "1.50 KB", "12.3 MB": the largest unit not above the value, 1 decimal from 10 on, else 2. */
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '-';
  if (bytes === 0) return '0 B';
  let unit = 0;
  let value = bytes;
  while (unit < UNITS.length - 1 && Math.abs(value) >= 1024) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(Math.abs(value) >= 10 ? 1 : 2)} ${UNITS[unit]}`;
}

/** "1h 2m 5s", "2m 0s", "7s": whole seconds, without leading zero parts. */
export function formatRunTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '-';
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

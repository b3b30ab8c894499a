// Value trees of the configuration: nested plain objects whose leaves are texts, numbers, booleans or
// lists. Names come from the user's file, so fields are read and written as own properties only: a key
// such as `__proto__` or `constructor` is an ordinary (unknown) setting, never the object's prototype.

export type ConfigValue = string | number | boolean | ConfigValue[] | ConfigTree;
export interface ConfigTree {
  [key: string]: ConfigValue;
}

/** A path into a tree: field names and list positions. */
export type TreePath = readonly PropertyKey[];

export function isPlainObject(v: unknown): v is ConfigTree {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function getOwn(obj: unknown, key: PropertyKey): unknown {
  if (Array.isArray(obj)) return typeof key === 'number' ? obj[key] : undefined;
  if (!isPlainObject(obj) || typeof key === 'symbol') return undefined;
  return Object.prototype.hasOwnProperty.call(obj, key) ? obj[String(key)] : undefined;
}

export function setOwn(obj: ConfigTree, key: string, value: unknown): void {
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
}

/** Copies through JSON, as every change of a tree starts from a copy. */
export function deepCopy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((x, i) => deepEqual(x, b[i]));
  }
  if (!isPlainObject(a) || !isPlainObject(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual(a[k], b[k]));
}

export function getAt(tree: unknown, path: TreePath): unknown {
  let cur = tree;
  for (const seg of path) {
    cur = getOwn(cur, seg);
    if (cur === undefined) return undefined;
  }
  return cur;
}

/** Sets a value, making objects of missing or non-object steps on the way; false when a step is a list
 * position that does not exist. */
export function setAt(tree: ConfigTree, path: TreePath, value: unknown): boolean {
  if (path.length === 0) return false;
  let cur: unknown = tree;
  for (let i = 0; i < path.length; i++) {
    const seg = path[i];
    const last = i === path.length - 1;
    if (Array.isArray(cur)) {
      if (typeof seg !== 'number' || seg < 0 || seg >= cur.length) return false;
      if (last) cur[seg] = value as ConfigValue;
      else {
        if (!isPlainObject(cur[seg]) && !Array.isArray(cur[seg])) cur[seg] = {};
        cur = cur[seg];
      }
      continue;
    }
    if (!isPlainObject(cur) || typeof seg === 'symbol') return false;
    const key = String(seg);
    if (last) setOwn(cur, key, value);
    else {
      let next = getOwn(cur, key);
      if (!isPlainObject(next) && !Array.isArray(next)) {
        next = {};
        setOwn(cur, key, next);
      }
      cur = next;
    }
  }
  return true;
}

/** Removes a field from its object or an element from its list; false when nothing stood there. */
export function removeAt(tree: ConfigTree, path: TreePath): boolean {
  if (path.length === 0) return false;
  const parent = getAt(tree, path.slice(0, -1));
  const seg = path[path.length - 1];
  if (Array.isArray(parent)) {
    if (typeof seg !== 'number' || seg < 0 || seg >= parent.length) return false;
    parent.splice(seg, 1);
    return true;
  }
  if (!isPlainObject(parent) || typeof seg === 'symbol') return false;
  if (!Object.prototype.hasOwnProperty.call(parent, seg)) return false;
  delete parent[String(seg)];
  return true;
}

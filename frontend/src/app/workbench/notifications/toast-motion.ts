// The toast's motion as pure functions: damped springs stepped in fixed steps of 1/240 s, the
// squash and stretch of the pill, the entry's fade and growth, the reactions, and easing curves
// computed from the same spring model for the glyph's strokes.
export const STEP_SECONDS = 1 / 240;
export const MAX_FRAME_SECONDS = 0.1;
export const SETTLE = 0.05;
export const CLOSED_SIZE = 44;
export const ENTRY_DISTANCE = 80;

export interface Spring {
  value: number;
  velocity: number;
  target: number;
  k: number;
  c: number;
}

export const SPRINGS = {
  offsetY: { k: 320, c: 26 },
  size: { k: 340, c: 27 },
  sizeClosing: { k: 380, c: 36 },
  offsetX: { k: 520, c: 13 },
} as const;

export function spring(value: number, params: { k: number; c: number }, target = value): Spring {
  return { value, velocity: 0, target, ...params };
}

/** One fixed step; a spring close enough to its target and slow enough takes it and stops. */
export function stepSpring(s: Spring, step = STEP_SECONDS): void {
  s.velocity += (-s.k * (s.value - s.target) - s.c * s.velocity) * step;
  s.value += s.velocity * step;
  if (Math.abs(s.velocity) < SETTLE && Math.abs(s.value - s.target) < SETTLE) {
    s.value = s.target;
    s.velocity = 0;
  }
}

export function settled(s: Spring): boolean {
  return s.value === s.target && s.velocity === 0;
}

/**
 * Advances the springs by the time since the last frame (at most 0.1 s) in whole steps; the part
 * of a step left over is returned, to be added to the next frame's time.
 */
export function advanceSprings(springs: readonly Spring[], seconds: number, carry = 0): number {
  let time = Math.min(Math.max(seconds, 0), MAX_FRAME_SECONDS) + carry;
  while (time >= STEP_SECONDS - 1e-12) {
    for (const s of springs) stepSpring(s);
    time -= STEP_SECONDS;
  }
  return Math.max(time, 0);
}

/** Reduced motion: every spring is at its target at once. */
export function jumpToTargets(springs: readonly Spring[]): void {
  for (const s of springs) {
    s.value = s.target;
    s.velocity = 0;
  }
}

/** The pill's scales from the vertical and width speeds, on top of the entry scale `s`. */
export function squashAndStretch(s: number, verticalSpeed: number, widthSpeed: number): { x: number; y: number } {
  const v = Math.min(Math.abs(verticalSpeed) / 6000, 0.18);
  const w = Math.min(Math.abs(widthSpeed) / 20000, 0.05);
  return { x: s * (1 - 0.7 * v) * (1 + 0.5 * w), y: s * (1 + v) * (1 - w) };
}

/** While entering: the pill starts 80 px below, at half its size and transparent. */
export function entryLook(offsetY: number): { opacity: number; scale: number } {
  const share = Math.min(Math.max(1 - offsetY / ENTRY_DISTANCE, 0), 1);
  return { opacity: Math.min(2 * share, 1), scale: 0.5 + 0.5 * share };
}

/** How far the text is revealed (0 to 1) as the width grows from the glyph to the end of the text. */
export function reveal(width: number, openWidth: number): number {
  if (openWidth <= CLOSED_SIZE) return width >= openWidth ? 1 : 0;
  return Math.min(Math.max((width - CLOSED_SIZE) / (openWidth - CLOSED_SIZE), 0), 1);
}

/** The open size: 44 px plus the body's width, and the larger of 44 px and the body's height. */
export function openSize(bodyWidth: number, bodyHeight: number): { width: number; height: number } {
  return { width: CLOSED_SIZE + bodyWidth, height: Math.max(CLOSED_SIZE, bodyHeight) };
}

export const OPEN_WIDTH_KICK = -260;
export const CLOSE_WIDTH_KICK = 320;

/** The reaction 200 ms after opening: a shake for errors, a hop for warnings. */
export function reaction(type: string | undefined): { offsetX?: number; offsetY?: number } | null {
  if (type === 'error') return { offsetX: 380 };
  if (type === 'warning') return { offsetY: -200 };
  return null;
}

/** The analytic response of a damped spring (mass 1) moving from 0 towards 1. */
export function stepResponse(k: number, c: number, t: number): number {
  const w0 = Math.sqrt(k);
  const zeta = c / (2 * w0);
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    return 1 - Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
  }
  if (zeta === 1) return 1 - Math.exp(-w0 * t) * (1 + w0 * t);
  const root = w0 * Math.sqrt(zeta * zeta - 1);
  const r1 = -zeta * w0 + root;
  const r2 = -zeta * w0 - root;
  return 1 + (r2 * Math.exp(r1 * t) - r1 * Math.exp(r2 * t)) / (r1 - r2);
}

/** The seconds until the response stays within 0.001 of 1 (on a 1/120 s grid, up to 5 s), at least 0.05. */
export function springDuration(k: number, c: number): number {
  const step = 1 / 120;
  let last = 0;
  for (let i = 0; i * step <= 5 + 1e-9; i++) {
    if (Math.abs(stepResponse(k, c, i * step) - 1) > 0.001) last = i * step;
  }
  return Math.max(last + step, 0.05);
}

/** The response sampled at even points, rounded to 4 decimals and ending in 1. */
export function springEasing(k: number, c: number): number[] {
  const duration = springDuration(k, c);
  const n = Math.max(2, Math.ceil(duration * 60));
  const points: number[] = [];
  for (let i = 0; i < n; i++) {
    points.push(Math.round(stepResponse(k, c, (duration * i) / (n - 1)) * 10000) / 10000);
  }
  points[n - 1] = 1;
  return points;
}

/** The curve as a CSS easing function. */
export function cssLinearEasing(points: readonly number[]): string {
  return `linear(${points.join(', ')})`;
}

export const POP_SPRING = { k: 320, c: 26 } as const;
export const SWAP_SPRING = { k: 400, c: 36 } as const;

// The status indicator: a face or an equalizer in a 14 x 14 box. The shared beats on the document
// root (classes "beat-<name>") move all indicators of one kind in step; a change of motif cross-fades.
import { ChangeDetectionStrategy, Component, computed, effect, input, signal, untracked } from '@angular/core';

export type IndicatorMotif = 'face' | 'equalizer';
export type FaceMood = 'calm' | 'busy' | 'asking' | 'happy' | 'failed';
export type EqualizerMood = 'busy' | 'calm';

export interface IndicatorLook {
  motif: IndicatorMotif;
  mood: FaceMood | EqualizerMood;
}

export interface Beat {
  name: string;
  onMs: number;
  offMs: number;
}

export const BEATS: readonly Beat[] = [
  { name: 'read', onMs: 1400, offMs: 450 },
  { name: 'nudge', onMs: 300, offMs: 2600 },
  { name: 'steady', onMs: 1000, offMs: 1000 },
  { name: 'amble', onMs: 1200, offMs: 1200 },
  { name: 'drift', onMs: 2250, offMs: 2250 },
];

/** The beats an indicator moves with. */
export function beatsOf(look: IndicatorLook | null | undefined): string[] {
  if (!look) return [];
  if (look.motif === 'face') return look.mood === 'busy' ? ['read'] : look.mood === 'asking' ? ['nudge'] : [];
  return look.mood === 'busy' ? ['steady', 'amble'] : ['drift'];
}

interface Drawing {
  key: number;
  look: IndicatorLook;
  leaving: boolean;
}

export const FADE_MS = 150;

@Component({
  selector: 'app-status-indicator',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @for (d of drawings(); track d.key) {
      <svg viewBox="0 0 14 14" class="drawing" [class.leaving]="d.leaving" [attr.data-motif]="d.look.motif"
        [attr.data-mood]="d.look.mood" aria-hidden="true">
        @if (d.look.motif === 'equalizer') {
          <g class="eq" [class.busy]="d.look.mood === 'busy'" [class.calm]="d.look.mood !== 'busy'">
            @for (i of bars; track i) {
              <rect class="bar" [class]="'bar bar' + i" [attr.x]="0.5 + (i - 1) * 2.7" y="0" width="1.9" height="14" rx="0.6" />
            }
          </g>
        } @else {
          <g class="face" [class]="'face ' + d.look.mood">
            <g class="head">
              <line class="antenna" x1="7" y1="4" x2="7" y2="1.2" />
              <rect x="2" y="4" width="10" height="8.5" rx="2.5" class="skull" />
              @switch (d.look.mood) {
                @case ('happy') {
                  <path class="eye-arc" d="M4.3 8.6q1-1.4 2 0M7.7 8.6q1-1.4 2 0" />
                }
                @case ('failed') {
                  <path class="eye-cross" d="M4.3 7.3l1.6 1.6M5.9 7.3 4.3 8.9M8.1 7.3l1.6 1.6M9.7 7.3 8.1 8.9" />
                }
                @default {
                  <g class="eyes"><circle cx="5.2" cy="8.2" r="0.95" /><circle cx="8.8" cy="8.2" r="0.95" /></g>
                }
              }
            </g>
          </g>
        }
      </svg>
    }`,
  styles: `
    :host { position: relative; display: inline-block; flex: none; width: 14px; height: 14px; color: var(--status-indicator-color, var(--mood-color, currentColor)); }
    .drawing { position: absolute; inset: 0; width: 14px; height: 14px; overflow: visible; animation: fade-in 150ms ease-out; }
    .drawing.leaving { opacity: 0; transition: opacity 150ms ease-in; }
    @keyframes fade-in { from { opacity: 0; } to { opacity: 1; } }

    .bar { fill: currentColor; transform-box: view-box; transform-origin: 50% 100%; }
    /* In steps: each step is one repaint, and without a graphics card a repaint is dear. */
    .eq.busy .bar { transition: transform 0.32s steps(4, jump-end); }
    .eq.calm .bar { transition: transform 1.4s steps(7, jump-end); }
    .eq.busy .bar1 { transform: scaleY(0.35); }
    .eq.busy .bar2 { transform: scaleY(0.9); }
    .eq.busy .bar3 { transform: scaleY(0.5); }
    .eq.busy .bar4 { transform: scaleY(1); }
    .eq.busy .bar5 { transform: scaleY(0.45); }
    :host-context(.beat-steady) .eq.busy .bar1 { transform: scaleY(0.85); }
    :host-context(.beat-steady) .eq.busy .bar3 { transform: scaleY(0.2); }
    :host-context(.beat-steady) .eq.busy .bar5 { transform: scaleY(0.95); }
    :host-context(.beat-amble) .eq.busy .bar2 { transform: scaleY(0.4); }
    :host-context(.beat-amble) .eq.busy .bar4 { transform: scaleY(0.55); }
    .eq.calm .bar1, .eq.calm .bar3, .eq.calm .bar5 { transform: scaleY(0.14); }
    .eq.calm .bar2, .eq.calm .bar4 { transform: scaleY(0.34); }
    :host-context(.beat-drift) .eq.calm .bar1, :host-context(.beat-drift) .eq.calm .bar3,
    :host-context(.beat-drift) .eq.calm .bar5 { transform: scaleY(0.34); }
    :host-context(.beat-drift) .eq.calm .bar2, :host-context(.beat-drift) .eq.calm .bar4 { transform: scaleY(0.14); }

    .skull, .antenna, .eye-arc, .eye-cross { fill: none; stroke: currentColor; stroke-width: 1.2; stroke-linecap: round; }
    .eyes circle { fill: currentColor; }
    .head, .antenna, .eyes { transform-box: view-box; transition: transform 0.3s steps(4, jump-end); }
    .head { transform-origin: 7px 12.5px; }
    .antenna { transform-origin: 7px 4px; }
    .eyes { transform-origin: 7px 8.2px; }
    .face.busy .eyes { transform: translate(-0.8px, 0.8px); }
    .face.busy .antenna { transform: rotate(-58deg); }
    :host-context(.beat-read) .face.busy .eyes { transform: translate(0.8px, 0.8px); }
    .face.asking .head { transform: rotate(-16deg); }
    .face.asking .eyes { transform: translateY(-0.9px); }
    .face.asking .antenna { transform: rotate(-30deg); }
    :host-context(.beat-nudge) .face.asking .antenna { transform: rotate(-72deg); }
    .face.failed .head { transform: rotate(78deg); }

    @media (prefers-reduced-motion: reduce) {
      .drawing { animation: none; }
      .drawing.leaving { transition: none; }
      .bar, .head, .antenna, .eyes { transition: none !important; }
    }`,
  host: {
    '[style.--mood-color]': 'moodColor()',
    '[attr.data-motif]': 'indicator()?.motif ?? null',
    '[attr.data-mood]': 'indicator()?.mood ?? null',
  },
})
export class StatusIndicator {
  readonly indicator = input<IndicatorLook | null | undefined>(null);
  readonly bars = [1, 2, 3, 4, 5];
  readonly drawings = signal<readonly Drawing[]>([]);
  readonly moodColor = computed(() => {
    const look = this.indicator();
    if (!look || look.motif !== 'face') return null;
    return {
      busy: 'var(--color-info)',
      asking: 'var(--color-warning)',
      failed: 'var(--color-error)',
      happy: 'var(--color-success)',
      calm: null,
    }[look.mood as FaceMood];
  });
  private counter = 0;

  constructor() {
    effect(() => {
      const look = this.indicator();
      const list = untracked(() => this.drawings());
      const current = list.find((d) => !d.leaving);
      if (look && current && current.look.motif === look.motif) {
        // Same motif: the drawing changes in place.
        if (current.look.mood !== look.mood) {
          this.drawings.set(list.map((d) => (d === current ? { ...d, look } : d)));
        }
        return;
      }
      if (!look && !current) return;
      const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
      const kept = reduced ? [] : list.map((d) => (d === current ? { ...d, leaving: true } : d));
      const next = look ? [...kept, { key: ++this.counter, look, leaving: false }] : kept;
      this.drawings.set(next);
      if (!reduced && current) {
        setTimeout(() => this.drawings.update((l) => l.filter((d) => !(d.key === current.key))), FADE_MS);
      }
    });
  }
}

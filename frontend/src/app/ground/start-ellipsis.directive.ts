// Shortens its element's text from the start while the element is visible, again after every change
// of its size, its parent's or the window's (once per animation frame).
import { Directive, ElementRef, OnDestroy, effect, inject, input, output } from '@angular/core';
import { Range, fitStart, shownPieces } from './start-ellipsis.js';

@Directive({ selector: '[appStartEllipsis]' })
export class StartEllipsis implements OnDestroy {
  readonly text = input<string | null | undefined>('', { alias: 'appStartEllipsis' });
  readonly appStartEllipsisMatches = input<readonly Range[]>([]);
  readonly appStartEllipsisTruncated = output<boolean>();
  private readonly el = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private visible = false;
  private frame: number | null = null;
  private truncated: boolean | null = null;
  private readonly resize = new ResizeObserver(() => this.schedule());
  private readonly intersection = new IntersectionObserver((entries) => {
    this.visible = entries.some((e) => e.isIntersecting);
    if (this.visible) this.schedule();
  });
  private readonly onWindowResize = () => this.schedule();
  private readonly canvas = document.createElement('canvas').getContext('2d');

  constructor() {
    this.el.style.whiteSpace = 'nowrap';
    this.el.style.overflow = 'hidden';
    this.resize.observe(this.el);
    if (this.el.parentElement) this.resize.observe(this.el.parentElement);
    this.intersection.observe(this.el);
    window.addEventListener('resize', this.onWindowResize);
    effect(() => {
      this.text();
      this.appStartEllipsisMatches();
      this.draw();
    });
  }

  private schedule(): void {
    if (this.frame !== null || !this.visible) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.draw();
    });
  }

  private measure(shown: string): number {
    if (!this.canvas) return shown.length;
    this.canvas.font = getComputedStyle(this.el).font;
    return this.canvas.measureText(shown).width;
  }

  private draw(): void {
    const text = this.text() ?? '';
    const width = this.el.clientWidth;
    // Until it is visible and laid out, the whole text stands.
    const fitted =
      this.visible && width > 0 ? fitStart(text, width, (s) => this.measure(s)) : { start: 0, truncated: false };
    this.el.replaceChildren(
      ...shownPieces(text, fitted, this.appStartEllipsisMatches()).map((p) => {
        if (!p.match) return document.createTextNode(p.text);
        const mark = document.createElement('span');
        mark.className = 'match';
        mark.textContent = p.text;
        return mark;
      }),
    );
    if (fitted.truncated !== this.truncated) {
      this.truncated = fitted.truncated;
      this.appStartEllipsisTruncated.emit(fitted.truncated);
    }
  }

  ngOnDestroy(): void {
    this.resize.disconnect();
    this.intersection.disconnect();
    window.removeEventListener('resize', this.onWindowResize);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
  }
}

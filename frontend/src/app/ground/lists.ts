// Tiles, groups, trees and the list helper.
import { NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  Directive,
  ElementRef,
  OnDestroy,
  TemplateRef,
  afterNextRender,
  contentChild,
  inject,
  input,
  output,
  signal,
} from '@angular/core';
import { Icon } from './icon.js';
import { isNodeOpen } from './tree-rule.js';

/** Scrolls the n-th child of a list into view at its nearest edge; nothing for a negative index. */
export function scrollChildIntoView(list: Element | null | undefined, index: number): void {
  if (!list || index < 0) return;
  list.children.item(index)?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

@Directive({
  selector: '[appTile]',
  host: {
    class: 'tile',
    '[class.focused]': 'focused()',
    '[class.tinted]': '!!tint()',
    '[style.--tile-tint]': "tint() ? 'var(--color-' + tint() + ')' : null",
  },
})
export class Tile {
  readonly focused = input(false);
  readonly tint = input<string | null>(null);
}

@Component({
  selector: 'app-workspace-group',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="group-header" [class.stuck]="stuck()" [style.--group-color]="color() ? 'var(--color-' + color() + ')' : 'var(--color-grey)'">
      <span class="square"></span><span class="name">{{ name() }}</span>
    </div>
    <div class="sentinel"></div>
    <div class="tiles"><ng-content /></div>`,
  styles: `
    :host { display: block; position: relative; }
    .group-header {
      position: sticky; top: 0; z-index: 1; display: flex; align-items: center; gap: 6px; padding: 4px 6px;
      font-size: 0.85em; border-radius: 6px;
    }
    .group-header.stuck {
      background: color-mix(in srgb, var(--group-color) 15%, var(--level-1-background));
      backdrop-filter: blur(6px); -webkit-backdrop-filter: blur(6px);
    }
    .square { width: 10px; height: 10px; border-radius: 3px; background: var(--group-color); }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .sentinel { position: absolute; top: 0; height: 1px; width: 1px; }
    .tiles { display: flex; flex-direction: column; gap: 4px; }`,
})
export class WorkspaceGroup implements OnDestroy {
  readonly name = input('');
  readonly color = input<string | null>(null);
  readonly stuck = signal(false);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private watch: IntersectionObserver | null = null;

  constructor() {
    afterNextRender(() => {
      const sentinel = this.host.querySelector('.sentinel');
      const scroller = this.scrollParent();
      if (!sentinel) return;
      // The header sticks once the group's top has scrolled past the top of the list.
      this.watch = new IntersectionObserver(
        ([entry]) => {
          const top = scroller?.getBoundingClientRect().top ?? 0;
          this.stuck.set(!entry.isIntersecting && entry.boundingClientRect.top < top + 1);
        },
        { root: scroller, threshold: [0, 1] },
      );
      this.watch.observe(sentinel);
    });
  }

  private scrollParent(): Element | null {
    for (let el = this.host.parentElement; el; el = el.parentElement) {
      const o = getComputedStyle(el).overflowY;
      if (o === 'auto' || o === 'scroll') return el;
    }
    return null;
  }

  ngOnDestroy(): void {
    this.watch?.disconnect();
  }
}

export interface TreeRowContext<N> {
  $implicit: N;
  depth: number;
  open: boolean;
}

@Component({
  selector: 'app-tree',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, NgTemplateOutlet],
  template: `
    <ng-template #level let-nodes let-depth="depth">
      @for (node of nodes; track keyOf()(node)) {
        <div class="node" [style.padding-left.px]="depth * 12">
          <div class="row">
            @if (hasArrow(node)) {
              <button type="button" class="icon-button arrow" [attr.aria-label]="isOpen(node) ? 'Collapse' : 'Expand'"
                [attr.aria-expanded]="isOpen(node)" (click)="arrow(node)">
                <app-icon [name]="isOpen(node) ? 'mdiChevronDown' : 'mdiChevronRight'" />
              </button>
            } @else {
              <span class="arrow-space"></span>
            }
            @if (rowTemplate(); as row) {
              <ng-container *ngTemplateOutlet="row; context: { $implicit: node, depth: depth, open: isOpen(node) }" />
            }
          </div>
          @if (detailTemplate(); as detail) {
            <ng-container *ngTemplateOutlet="detail; context: { $implicit: node, depth: depth, open: isOpen(node) }" />
          }
        </div>
        @if (isOpen(node) && children(node).length > 0) {
          <ng-container *ngTemplateOutlet="level; context: { $implicit: children(node), depth: depth + 1 }" />
        }
      }
    </ng-template>
    <ng-container *ngTemplateOutlet="level; context: { $implicit: nodes(), depth: 0 }" />`,
  styles: `
    :host { display: block; }
    .row { display: flex; align-items: center; gap: 2px; min-width: 0; }
    :host(.plain) .row { gap: 0; }
    .arrow { width: 20px; height: 20px; padding: 2px; }
    .arrow-space { width: 20px; flex: none; }`,
  host: { role: 'tree', '[class.plain]': 'plain()' },
})
export class Tree<N = unknown> {
  readonly nodes = input<readonly N[]>([]);
  readonly childrenOf = input<(node: N) => readonly N[] | null | undefined>(() => []);
  readonly keyOf = input<(node: N) => string>((node) => String(node));
  readonly expandAll = input(false);
  readonly closedAtFirst = input(false);
  readonly unfetched = input<(node: N) => boolean>(() => false);
  readonly plain = input(false);
  readonly fetch = output<N>();
  readonly rowTemplate = contentChild<TemplateRef<TreeRowContext<N>>>('row');
  readonly detailTemplate = contentChild<TemplateRef<TreeRowContext<N>>>('detail');
  private readonly toggled = signal<ReadonlySet<string>>(new Set());

  children(node: N): readonly N[] {
    return this.childrenOf()(node) ?? [];
  }

  hasArrow(node: N): boolean {
    return this.children(node).length > 0 || this.unfetched()(node);
  }

  isOpen(node: N): boolean {
    return isNodeOpen(this.keyOf()(node), this.expandAll(), this.closedAtFirst(), this.toggled());
  }

  arrow(node: N): void {
    if (this.unfetched()(node)) {
      if (!this.isOpen(node)) this.flip(node);
      this.fetch.emit(node);
      return;
    }
    this.flip(node);
  }

  private flip(node: N): void {
    const key = this.keyOf()(node);
    this.toggled.update((set) => {
      const next = new Set(set);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  }
}

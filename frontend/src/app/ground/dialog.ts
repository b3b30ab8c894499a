// Dialogs: a centred panel holding a content component in a pane of the overlay layer, over an
// optional backdrop of the layer. The panel holds the keyboard while it is open; closing gives the
// focus back to where it was.
import { NgComponentOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  ElementRef,
  Injectable,
  InjectionToken,
  Injector,
  Type,
  computed,
  inject,
  input,
  signal,
} from '@angular/core';
import { focusableElements, nextFocusIndex } from './focusables.js';
import { Icon } from './icon.js';
import { HELD_SURFACE_ATTRIBUTE, OverlayLayer } from './overlay-layer.js';

export const DIALOG_DATA = new InjectionToken<unknown>('DIALOG_DATA');

export interface DialogConfig<D = unknown> {
  title?: string;
  showCloseButton?: boolean;
  hasBackdrop?: boolean;
  closeOnBackdropClick?: boolean;
  closeOnEscape?: boolean;
  width?: string;
  maxWidth?: string;
  data?: D;
}

const DEFAULTS = { hasBackdrop: true, closeOnBackdropClick: true, closeOnEscape: true } as const;

export class DialogRef<R = unknown> {
  private closedValue: R | undefined = undefined;
  private done = false;
  private resolve!: (value: R | undefined) => void;
  readonly result: Promise<R | undefined> = new Promise((r) => (this.resolve = r));

  constructor(
    readonly id: number,
    private readonly onClose: () => void,
  ) {}

  get closed(): R | undefined {
    return this.closedValue;
  }

  get isClosed(): boolean {
    return this.done;
  }

  close(value?: R): void {
    if (this.done) return;
    this.done = true;
    this.closedValue = value;
    this.onClose();
    this.resolve(value);
  }
}

@Injectable({ providedIn: 'root' })
export class DialogService {
  private readonly layer = inject(OverlayLayer);
  private readonly injector = inject(Injector);
  private counter = 0;
  private readonly open$ = signal<readonly DialogRef[]>([]);
  readonly openCount = computed(() => this.open$().length);

  open<R = unknown, D = unknown>(component: Type<unknown>, config: DialogConfig<D> = {}): DialogRef<R> {
    const merged: DialogConfig<D> = { ...DEFAULTS, ...config };
    let frame: ComponentRef<DialogFrame> | null = null;
    const ref: DialogRef<R> = new DialogRef<R>(++this.counter, () => {
      this.open$.update((list) => list.filter((r) => r !== ref));
      if (frame) {
        const f = frame;
        f.instance.beforeRemove();
        this.layer.detach(f);
      }
    });
    const elementInjector = Injector.create({
      parent: this.injector,
      providers: [
        { provide: DialogRef, useValue: ref },
        { provide: DIALOG_DATA, useValue: merged.data },
      ],
    });
    this.open$.update((list) => [...list, ref as DialogRef]);
    frame = this.layer.attach(DialogFrame, elementInjector, {
      backdrop: merged.hasBackdrop,
      onBackdropClick: () => frame?.instance.backdropClick(),
    });
    frame.setInput('config', merged);
    frame.setInput('dialogRef', ref);
    frame.setInput('component', component);
    frame.changeDetectorRef.detectChanges();
    frame.instance.afterOpen();
    return ref;
  }

  /** Whether a dialog is open (the key bindings stay quiet then). */
  hasOpen(): boolean {
    return this.open$().length > 0;
  }

  /** The dialog opened last and still open. */
  isTopmost(ref: DialogRef): boolean {
    const list = this.open$();
    return list[list.length - 1] === ref;
  }
}

@Component({
  selector: 'app-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, Icon],
  template: `
    <div class="panel" role="dialog" aria-modal="true" tabindex="-1" data-held-surface
      [style.width]="config().width" [style.max-width]="maxWidth()" [attr.aria-label]="config().title || null">
      @if (config().title || config().showCloseButton) {
        <div class="header">
          <div class="title">{{ config().title }}</div>
          @if (config().showCloseButton) {
            <button type="button" class="icon-button close" title="Close" aria-label="Close" (click)="dialogRef()?.close()">
              <app-icon name="mdiClose" />
            </button>
          }
        </div>
      }
      <div class="content">
        @if (component(); as c) {
          <ng-container *ngComponentOutlet="c; injector: injector" />
        }
      </div>
    </div>`,
  styles: `
    :host { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center; pointer-events: none; }
    .panel {
      position: relative; display: flex; flex-direction: column; box-sizing: border-box; pointer-events: auto;
      max-width: 90vw; max-height: 90vh; border-radius: 8px; overflow: hidden;
      background: var(--background-color); border: 1px solid var(--frame-border-color); box-shadow: var(--shadow3);
    }
    .header { display: flex; align-items: center; gap: 8px; padding: 10px 12px 0 16px; }
    .title { flex: 1; font-weight: 700; }
    .content { overflow: auto; padding: 12px 16px 16px; }`,
  host: {
    '(document:keydown)': 'keydown($event)',
    '(document:focusin)': 'focusIn($event)',
  },
})
export class DialogFrame {
  readonly config = input<DialogConfig>({});
  readonly dialogRef = input<DialogRef | null>(null);
  readonly component = input<Type<unknown> | null>(null);
  readonly injector = inject(Injector);
  /** The configured maximum, never more than 90 % of the window. */
  readonly maxWidth = computed(() => {
    const max = this.config().maxWidth;
    return max ? `min(90vw, ${max})` : null;
  });
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly service = inject(DialogService);
  private readonly before = document.activeElement as HTMLElement | null;

  private get panel(): HTMLElement | null {
    return this.host.nativeElement.querySelector('.panel');
  }

  afterOpen(): void {
    const panel = this.panel;
    if (!panel) return;
    const first = focusableElements(panel)[0];
    (first ?? panel).focus();
  }

  private topmost(): boolean {
    const ref = this.dialogRef();
    return ref !== null && this.service.isTopmost(ref);
  }

  backdropClick(): void {
    if (this.config().closeOnBackdropClick !== false) this.dialogRef()?.close();
  }

  keydown(event: KeyboardEvent): void {
    if (!this.topmost()) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (this.config().closeOnEscape !== false) this.dialogRef()?.close();
      return;
    }
    if (event.key !== 'Tab') return;
    const panel = this.panel;
    if (!panel) return;
    event.preventDefault();
    const list = focusableElements(panel);
    const next = nextFocusIndex(list.length, list.indexOf(document.activeElement as HTMLElement), event.shiftKey);
    if (next !== null) list[next].focus();
  }

  focusIn(event: FocusEvent): void {
    if (!this.topmost()) return;
    const panel = this.panel;
    const target = event.target as HTMLElement | null;
    if (!panel || !target || panel.contains(target)) return;
    if (target.closest?.(`[${HELD_SURFACE_ATTRIBUTE}]`)) return;
    const first = focusableElements(panel)[0];
    (first ?? panel).focus();
  }

  beforeRemove(): void {
    const panel = this.panel;
    const active = document.activeElement;
    const lost = !active || active === document.body || (panel?.contains(active) ?? false);
    if (lost && this.before && this.before.isConnected && this.before !== document.body) this.before.focus();
  }
}

// A message with two buttons; closes with true for the confirm button and false for the other.
@Component({
  selector: 'app-confirm-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p class="message">{{ data.message }}</p>
    <div class="buttons">
      <button type="button" class="button" (click)="ref.close(false)">{{ data.cancelLabel ?? 'Cancel' }}</button>
      <button type="button" class="button primary" (click)="ref.close(true)">{{ data.confirmLabel ?? 'OK' }}</button>
    </div>`,
  styles: `
    .message { margin: 0 0 16px; white-space: pre-wrap; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class ConfirmDialog {
  readonly data = inject(DIALOG_DATA) as { message: string; confirmLabel?: string; cancelLabel?: string };
  readonly ref = inject(DialogRef) as DialogRef<boolean>;
}

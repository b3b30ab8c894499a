// The layer for dialogs, menus and tooltips: the CDK overlay container, one fixed box above everything
// of the page (the terminals included). Each overlay gets a CDK pane there; the overlays put
// themselves at the coordinates our own placement computes, so the panes use no positioning of
// their own. Components in a pane are attached to the application, so they are checked like any view.
import { Overlay, OverlayContainer, OverlayRef } from '@angular/cdk/overlay';
import { ComponentPortal } from '@angular/cdk/portal';
import { ComponentRef, Injectable, Injector, Type, inject } from '@angular/core';

export const HELD_SURFACE_ATTRIBUTE = 'data-held-surface';

export interface OverlayOptions {
  /** A backdrop under the pane (class `dialog-backdrop`); its clicks go to `onBackdropClick`. */
  backdrop?: boolean;
  onBackdropClick?: () => void;
}

@Injectable({ providedIn: 'root' })
export class OverlayLayer {
  private readonly overlay = inject(Overlay);
  private readonly overlayContainer = inject(OverlayContainer);
  private readonly panes = new Map<ComponentRef<unknown>, OverlayRef>();

  /** The container of every overlay. */
  get container(): HTMLElement {
    return this.overlayContainer.getContainerElement();
  }

  attach<T>(component: Type<T>, elementInjector?: Injector, options: OverlayOptions = {}): ComponentRef<T> {
    const pane = this.createPane(options);
    const ref = pane.attach(new ComponentPortal(component, null, elementInjector));
    this.panes.set(ref, pane);
    return ref;
  }

  detach(ref: ComponentRef<unknown>): void {
    const pane = this.panes.get(ref);
    this.panes.delete(ref);
    if (pane) pane.dispose();
    else ref.destroy();
  }

  /** Puts a plain element into a pane of its own; the returned function takes it away again. */
  attachElement(element: HTMLElement): () => void {
    const pane = this.createPane({});
    pane.overlayElement.appendChild(element);
    return () => pane.dispose();
  }

  private createPane(options: OverlayOptions): OverlayRef {
    const pane = this.overlay.create({
      positionStrategy: this.overlay.position().global(),
      scrollStrategy: this.overlay.scrollStrategies.noop(),
      hasBackdrop: options.backdrop ?? false,
      backdropClass: 'dialog-backdrop',
      // In the container, whose place above the terminals the global stylesheet sets; no fading
      // backdrop is left behind to catch the next press.
      usePopover: false,
      disableAnimations: true,
    });
    const onClick = options.onBackdropClick;
    if (onClick) pane.backdropClick().subscribe(() => onClick());
    return pane;
  }
}

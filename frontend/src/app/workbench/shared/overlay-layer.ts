// The layer for dialogs, menus and tooltips: one fixed container above everything of the page
// (the terminals included), into which the overlays are put at the coordinates our own placement
// computes. Components put there are attached to the application, so they are checked like any view.
import {
  ApplicationRef, ComponentRef, EnvironmentInjector, Injectable, Injector, Type, createComponent, inject,
} from '@angular/core';

export const HELD_SURFACE_ATTRIBUTE = 'data-held-surface';

@Injectable({ providedIn: 'root' })
export class OverlayLayer {
  private readonly app = inject(ApplicationRef);
  private readonly environment = inject(EnvironmentInjector);
  private containerElement: HTMLElement | null = null;

  get container(): HTMLElement {
    if (!this.containerElement || !this.containerElement.isConnected) {
      const el = document.createElement('div');
      el.className = 'overlay-container';
      document.body.appendChild(el);
      this.containerElement = el;
    }
    return this.containerElement;
  }

  attach<T>(component: Type<T>, elementInjector?: Injector): ComponentRef<T> {
    const ref = createComponent(component, { environmentInjector: this.environment, elementInjector });
    this.app.attachView(ref.hostView);
    this.container.appendChild(ref.location.nativeElement as HTMLElement);
    return ref;
  }

  detach(ref: ComponentRef<unknown>): void {
    this.app.detachView(ref.hostView);
    ref.destroy();
  }
}

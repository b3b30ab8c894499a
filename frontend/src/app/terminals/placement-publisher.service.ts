// The window's placement publisher, created among the eager services.
import { DestroyRef, InjectionToken, inject } from '@angular/core';
import { PtyPort } from '../ports/pty.port.js';
import { PlacementPublisher } from './placement-publisher.js';
import { SESSION_REGISTRY } from './session-scopes.js';

export const PLACEMENT_PUBLISHER = new InjectionToken<PlacementPublisher>('PlacementPublisher', {
  providedIn: 'root',
  factory: () => {
    const pty = inject(PtyPort);
    const publisher = new PlacementPublisher({
      registry: inject(SESSION_REGISTRY),
      place: (host, terminalId, placement) => pty.place(terminalId, placement, host),
    });
    inject(DestroyRef).onDestroy(() => publisher.dispose());
    return publisher;
  },
});

// The window's palette, on its action dispatcher.
import { Injectable, inject } from '@angular/core';
import { ActionDispatcher } from '../../actions/action-dispatch.js';
import { CommandPaletteService } from './command-palette.js';

@Injectable({ providedIn: 'root' })
export class CommandPalette extends CommandPaletteService {
  constructor() {
    super({ dispatcher: inject(ActionDispatcher) });
  }
}

import { bootstrapApplication } from '@angular/platform-browser';
import { provideZonelessChangeDetection } from '@angular/core';
import { Root } from './app/root';
import { providePorts } from './app/ports/providers';
import { provideWindowServices } from './app/workbench/window-services';

bootstrapApplication(Root, { providers: [provideZonelessChangeDetection(), ...providePorts(), ...provideWindowServices()] }).catch((e: unknown) =>
  console.error(e),
);

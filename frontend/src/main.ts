import { bootstrapApplication } from '@angular/platform-browser';
import { provideZonelessChangeDetection } from '@angular/core';
import { Root } from './app/root';
import { providePorts } from './app/ports/providers';

bootstrapApplication(Root, { providers: [provideZonelessChangeDetection(), ...providePorts()] }).catch((e: unknown) =>
  console.error(e),
);

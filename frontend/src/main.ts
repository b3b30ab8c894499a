import { bootstrapApplication } from '@angular/platform-browser';
import { provideZonelessChangeDetection } from '@angular/core';
import { Root } from './app/root';

bootstrapApplication(Root, { providers: [provideZonelessChangeDetection()] }).catch((e: unknown) =>
  console.error(e),
);

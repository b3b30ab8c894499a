// Puts the workbench's look on the page: every configuration the configuration service publishes
// becomes the style variables of the document root and of the body (see style-math.ts). The welcome
// calls `apply` itself to preview a theme.
import { DestroyRef, Provider, inject } from '@angular/core';
import { Subscription } from 'rxjs';
import type { ConfigTree } from '../../config/config-tree.js';
import { ConfigService } from '../../config/config.service.js';
import { PathsPort } from '../../ports/app.port.js';
import { FileSystemPort } from '../../ports/files.port.js';
import { NativeLog } from '../../ports/log.js';
import { BODY_VARIABLES, computeStyle } from './style-math.js';

export interface StyleServiceDeps {
  config$: { subscribe(next: (config: ConfigTree) => void): Subscription };
  homeDir: () => Promise<string>;
  fileSrc: (path: string) => string;
  log: { info(message: string): void; warn(message: string): void };
  document: Document;
}

export class StyleService {
  private home = '';
  private last: ConfigTree | null = null;
  private readonly subscription: Subscription;

  constructor(private readonly deps: StyleServiceDeps) {
    // A "~/" image path needs the home folder; once it is known the last look is drawn again.
    deps.homeDir().then(
      (home) => {
        this.home = home;
        if (this.last) this.apply(this.last);
      },
      (e: unknown) => deps.log.warn(`[StyleService] no home folder: ${String(e)}`),
    );
    this.subscription = deps.config$.subscribe((config) => this.apply(config));
  }

  apply(config: ConfigTree): void {
    this.last = config;
    this.deps.log.info('Set Css-Variables...');
    const style = computeStyle({ config, homeDir: this.home, fileSrc: this.deps.fileSrc });
    const root = this.deps.document.documentElement.style;
    for (const [name, value] of Object.entries(style.root)) root.setProperty(name, value);
    const body = this.deps.document.body;
    for (const name of BODY_VARIABLES) {
      const value = style.body[name];
      if (style.hasBackground && value !== undefined) body.style.setProperty(name, value);
      else body.style.removeProperty(name);
    }
    body.classList.toggle('has-background', style.hasBackground);
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }
}

export function provideStyleService(): Provider {
  return {
    provide: StyleService,
    useFactory: () => {
      const paths = inject(PathsPort);
      const files = inject(FileSystemPort);
      const service = new StyleService({
        config$: inject(ConfigService).config$,
        homeDir: () => paths.homeDir(),
        fileSrc: (p) => files.convertFileSrc(p),
        log: inject(NativeLog),
        document,
      });
      inject(DestroyRef).onDestroy(() => service.dispose());
      return service;
    },
  };
}

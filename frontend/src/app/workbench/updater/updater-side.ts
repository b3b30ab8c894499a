// The About panel: the logo, the version block with its button, the download's progress, the
// change notes of a new version, and the links to the documentation, the log and the licences.
import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { ActionDispatcher } from '../../actions/action-dispatch.js';
import { PathsPort } from '../../ports/app.port.js';
import { OpenerPort } from '../../ports/files.port.js';
import { reportException } from '../../ground/error-report.js';
import { DialogService } from '../../ground/dialog.js';
import { ProgressBar } from '../../ground/toggles.js';
import { ThirdPartyLicensesDialog } from './third-party-licenses-dialog.js';
import { CHANGE_NOTES_URL, UpdaterAction, hasUpdate, updaterView } from './updater.service.js';
import { WindowUpdater } from './updater.providers.js';

@Component({
  selector: 'app-zelto-logo',
  changeDetection: ChangeDetectionStrategy.OnPush,
  // a terminal window with a prompt mark and a cursor, the cursor in the accent colour
  template: `
    <svg viewBox="0 0 48 32" role="img" aria-label="Zelto">
      <rect x="1.5" y="1.5" width="45" height="29" rx="5" fill="none" stroke="currentColor" stroke-width="3" />
      <path d="M10 10l7 6-7 6" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round" />
      <rect x="22" y="20" width="14" height="3.5" rx="1.5" fill="var(--color-yellow)" />
    </svg>`,
  styles: `:host { display: inline-block; height: 2.1rem; color: var(--foreground-color); } svg { height: 100%; }`,
})
export class ZeltoLogo {}

@Component({
  selector: 'app-updater-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ZeltoLogo, ProgressBar],
  template: `
    <app-zelto-logo class="logo" />
    @if (view(); as v) {
      <div class="version" aria-live="polite">
        <div class="title">{{ v.title }}</div>
        <div class="detail">{{ v.detail }}</div>
        @if (v.button; as b) {
          <button type="button" class="primary" [class.waiting]="b.action !== 'check'" [attr.data-action]="b.action"
            (click)="run(b.action)">{{ b.label }}</button>
        }
      </div>
      @if (updater.state()?.phase === 'downloading') { <app-progress-bar class="progress" [indeterminate]="true" /> }
      @if (updater.state()?.version; as version) {
        <div class="news">
          <a href="" (click)="$event.preventDefault(); changeNotes(version)">What's new in {{ version }}</a>
          @if (offered()) { <a href="" (click)="$event.preventDefault(); updater.checkNow()">Check for updates</a> }
        </div>
      }
    }
    <nav class="links">
      <a href="" (click)="$event.preventDefault(); documentation()">Documentation</a>
      <a href="" (click)="$event.preventDefault(); openLog()">Open log</a>
      <a href="" (click)="$event.preventDefault(); licenses()">Third-party licenses</a>
    </nav>`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 12px; padding: 12px; box-sizing: border-box; height: 100%; overflow: auto; }
    .version { display: flex; flex-direction: column; gap: 4px; align-items: flex-start; }
    .title { font-weight: bold; font-size: 1.1em; }
    .detail { opacity: 0.8; }
    .primary { margin-top: 6px; padding: 4px 12px; border-radius: 4px; border: 1px solid var(--highlight-color);
      background: none; color: inherit; font: inherit; cursor: pointer; }
    .primary.waiting { background: var(--highlight-color); color: var(--background-color); }
    .news, .links { display: flex; flex-direction: column; gap: 6px; }
    a { color: var(--highlight-color); text-decoration: none; cursor: pointer; }
    a:hover { text-decoration: underline; }`,
})
export class UpdaterSide {
  readonly updater = inject(WindowUpdater);
  private readonly dispatcher = inject(ActionDispatcher);
  private readonly opener = inject(OpenerPort);
  private readonly paths = inject(PathsPort);
  private readonly dialogs = inject(DialogService);
  readonly view = computed(() => {
    const s = this.updater.state();
    return s ? updaterView(s) : null;
  });
  readonly offered = computed(() => hasUpdate(this.updater.state()));

  run(action: UpdaterAction): void {
    if (action === 'check') void this.updater.checkNow();
    else if (action === 'install') void this.updater.install();
    else void this.updater.openDownloadPage();
  }

  changeNotes(version: string): void {
    this.opener
      .openUrl(`${CHANGE_NOTES_URL}${encodeURIComponent(version)}`)
      .catch((e: unknown) => reportException(e, { source: 'UpdaterSide', context: { operation: 'changeNotes' } }));
  }

  documentation(): void {
    this.dispatcher.dispatchAction({ actionName: 'open_documentation' });
  }

  openLog(): void {
    this.paths
      .zeltoLogFilePath()
      .then((p) => this.opener.openPath(p))
      .catch((e: unknown) => reportException(e, { source: 'UpdaterSide', context: { operation: 'openLog' } }));
  }

  licenses(): void {
    this.dialogs.open(ThirdPartyLicensesDialog, { title: 'Third-party licenses', showCloseButton: true });
  }
}

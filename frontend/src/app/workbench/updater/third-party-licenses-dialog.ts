// The licences of the third-party code the front end ships, read from its own assets.
import { ChangeDetectionStrategy, Component, signal } from '@angular/core';

export const LICENSES_ASSET = 'assets/third-party-licenses.txt';
export const LICENSES_UNREADABLE = 'The licenses could not be read.';

/** The asset's text; fails on any answer other than 200. */
export async function readLicenses(fetchText: typeof fetch = fetch): Promise<string> {
  const response = await fetchText(LICENSES_ASSET);
  if (!response.ok) throw new Error(`status ${response.status}`);
  return response.text();
}

@Component({
  selector: 'app-third-party-licenses-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<pre class="text" tabindex="0">{{ text() }}</pre>`,
  styles: `
    .text {
      margin: 0; box-sizing: border-box; width: min(48rem, calc(100vw - 6rem)); height: min(70vh, 48rem); overflow: auto;
      font-family: monospace; font-size: 0.8rem; white-space: pre-wrap; overflow-wrap: anywhere; user-select: text;
    }`,
})
export class ThirdPartyLicensesDialog {
  readonly text = signal('Loading...');

  constructor() {
    readLicenses().then(
      (t) => this.text.set(t),
      () => this.text.set(LICENSES_UNREADABLE),
    );
  }
}

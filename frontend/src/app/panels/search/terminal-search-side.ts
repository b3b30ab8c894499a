// The terminal search panel: the search field with the case and expression switches, the block
// banner, the count of matching lines, and the lines newest first with their matches marked; a
// click reveals a line in the terminal.
import { ChangeDetectionStrategy, Component, ElementRef, effect, inject, viewChildren } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map } from 'rxjs';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { SideMenuSearchInput } from '../../ground/fields.js';
import { Tooltip } from '../../ground/tooltip.js';
import { SearchLine, lineId, matchColors } from './terminal-search.js';
import { WindowTerminalSearch } from './terminal-search.providers.js';

interface Piece {
  text: string;
  match: boolean;
}

/** A line cut into its matched and unmatched pieces. */
export function pieces(line: SearchLine): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const m of [...line.matches].sort((a, b) => a.startIndex - b.startIndex)) {
    if (m.startIndex < at) continue;
    if (m.startIndex > at) out.push({ text: line.lineText.slice(at, m.startIndex), match: false });
    out.push({ text: line.lineText.slice(m.startIndex, m.endIndex), match: true });
    at = m.endIndex;
  }
  if (at < line.lineText.length) out.push({ text: line.lineText.slice(at), match: false });
  return out;
}

@Component({
  selector: 'app-terminal-search-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [SideMenuSearchInput, Tooltip],
  template: `
    @let s = search.state();
    @let c = colors();
    <div class="bar">
      <app-side-menu-search-input class="field" placeholder="Search active terminal..." [value]="s.query"
        (query)="search.submitSearchQuery($event)" />
      <button type="button" class="switch" appTooltip="Case sensitive" aria-label="Case sensitive" [attr.aria-pressed]="s.caseSensitive"
        [style.background]="s.caseSensitive ? c.background : null" [style.border-color]="s.caseSensitive ? c.border : null"
        (click)="search.toggleCaseSensitive()">Aa</button>
      <button type="button" class="switch" appTooltip="Regular expression" aria-label="Regular expression" [attr.aria-pressed]="s.regularExpression"
        [style.background]="s.regularExpression ? c.background : null" [style.border-color]="s.regularExpression ? c.border : null"
        (click)="search.toggleRegularExpression()">.*</button>
    </div>
    @if (search.isBlockSearchActive()) {
      <div class="banner"><span>Block search active</span><button type="button" (click)="search.clearBlockSearch()">Clear</button></div>
    }
    @if (s.query.trim() === '') {
      <p class="status">Type to search in the active terminal pane.</p>
    } @else if (s.results.length === 0) {
      <p class="status">No matches</p>
    } @else {
      <div class="count">{{ s.results.length }} matching lines @if (s.hasMoreResults) { <span class="more">more available</span> }</div>
      <ul class="lines">
        @for (line of search.shownResults(); track id(line)) {
          <li #row class="line" [class.selected]="id(line) === search.selectedSearchResultId()" [attr.data-line]="line.lineNumber"
            (click)="search.revealSearchResult(line)">
            <span class="number">{{ line.lineNumber + 1 }}</span>
            <span class="text">@for (p of cut(line); track $index) {@if (p.match) {<mark [style.background]="c.background" [style.outline-color]="c.border">{{ p.text }}</mark>} @else {{{ p.text }}}}</span>
          </li>
        }
      </ul>
      @if (s.hasMoreResults) { <button type="button" class="load-more" (click)="search.loadMoreSearchResults()">Load more</button> }
    }`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; padding: 4px 8px 8px; min-height: 0; height: 100%; box-sizing: border-box; }
    .bar { display: flex; gap: 4px; align-items: center; }
    .field { flex: 1; min-width: 0; }
    .switch { flex: none; min-width: 28px; height: 26px; border-radius: 4px; border: 1px solid transparent; background: none;
      color: inherit; font: inherit; font-family: monospace; cursor: pointer; }
    .banner { display: flex; align-items: center; justify-content: space-between; padding: 4px 8px; border-radius: 4px;
      background: var(--level-1-background); }
    .banner button, .load-more { background: none; border: 1px solid var(--unselected-border-color); border-radius: 4px;
      color: inherit; font: inherit; cursor: pointer; padding: 2px 10px; }
    .status { opacity: 0.7; margin: 8px 0; }
    .count { font-size: 0.9em; opacity: 0.8; }
    .more { margin-left: 6px; opacity: 0.8; }
    .lines { list-style: none; margin: 0; padding: 0; overflow: auto; flex: 1; min-height: 0; font-family: monospace; font-size: 0.9em; }
    .line { display: flex; gap: 8px; padding: 2px 4px; border-radius: 3px; cursor: pointer; white-space: pre; }
    .line.selected { background: var(--selected-background); }
    .number { opacity: 0.5; flex: none; min-width: 3ch; text-align: right; }
    .text { overflow: hidden; text-overflow: ellipsis; }
    mark { color: inherit; outline: 1px solid; border-radius: 2px; }`,
})
export class TerminalSearchSide {
  readonly search = inject(WindowTerminalSearch);
  readonly colors = toSignal(
    inject(ConfigService).config$.pipe(
      map((c) =>
        matchColors(
          getAt(c, ['terminal', 'decoration', 'color', 'background']),
          getAt(c, ['terminal', 'decoration', 'color', 'border']),
        ),
      ),
    ),
    { initialValue: matchColors(undefined, undefined) },
  );
  private readonly rows = viewChildren<ElementRef<HTMLElement>>('row');
  readonly id = lineId;
  readonly cut = pieces;

  constructor() {
    effect(() => {
      const selected = this.search.selectedSearchResultId();
      const at = this.search.shownResults().findIndex((l) => lineId(l) === selected);
      this.rows()[at]?.nativeElement.scrollIntoView({ block: 'nearest' });
    });
  }
}

// The Browse tab's search: a debounced new search, further pages as the list scrolls, and only the
// newest request's answer kept. Enter installs the first available hit, at most once per 650 ms.
import type { IconName } from './icon-names';
import type { CatalogueHit } from './install-queue';

export const PAGE_SIZE = 30;
export const SEARCH_DEBOUNCE_MS = 260;
export const ENTER_REPEAT_MS = 650;
export const MORE_DISTANCE_PX = 900;

export interface SearchAnswer {
  hits: CatalogueHit[];
  total_hits: number;
}

export interface SearchState {
  query: string;
  hits: CatalogueHit[];
  total: number;
  loading: boolean;
  loadingMore: boolean;
  /**
   * The text of the newest request's failure, '' when it did not fail: a catalogue that cannot be
   * reached is said so (with Retry), never shown as a search without results.
   */
  failure: string;
  /** Whether that failure was of a further page (the hits held stay) rather than a new search. */
  failedMore: boolean;
}

export interface BrowseEnv {
  isOnline(): boolean;
  selectedVersion(): string;
  activeLoader(): string;
  search(query: string, gameVersion: string, loader: string, offset: number, limit: number): Promise<SearchAnswer>;
  onChange(state: SearchState): void;
  now(): number;
}

export function searchPlaceholder(loader: string): string {
  return `Search Modrinth for ${loader === 'forge' ? 'Forge' : 'Fabric'} mods...`;
}

export type HitState = 'installing' | 'queued' | 'installed' | 'none';

export function installLabel(s: HitState): string {
  return { installing: 'Installing', queued: 'Pending', installed: 'Installed', none: 'Install' }[s];
}

/** The empty state's symbol, title and hint. */
export function emptyState(online: boolean, query: string): { symbol: IconName; title: string; hint: string } {
  if (!online) return { symbol: 'wifi_off', title: 'No Internet Connection', hint: 'Reconnect to browse and download mods from Modrinth.' };
  return query.trim()
    ? { symbol: 'search', title: 'No mods found', hint: 'Try a different name or a shorter search phrase.' }
    : { symbol: 'search', title: 'No popular mods found', hint: 'Try typing a search term.' };
}

export class ModSearch {
  state: SearchState = { query: '', hits: [], total: 0, loading: false, loadingMore: false, failure: '', failedMore: false };
  private counter = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastEnter = -Infinity;
  // The query the shown hits answer.
  private shownQuery = '';

  constructor(private readonly env: BrowseEnv) {}

  private set(patch: Partial<SearchState>): void {
    this.state = { ...this.state, ...patch };
    this.env.onChange(this.state);
  }

  /**
   * Typing: a new search 260 ms after the last keystroke, while online. Offline, the results of the
   * earlier query go at once (and a search under way no longer counts): they answered another text.
   */
  type(query: string): void {
    this.set({ query });
    if (this.timer) clearTimeout(this.timer);
    if (!this.env.isOnline() && query !== this.shownQuery) {
      ++this.counter;
      this.set({ hits: [], total: 0, loading: false, loadingMore: false, failure: '', failedMore: false });
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.env.isOnline()) void this.run(false);
    }, SEARCH_DEBOUNCE_MS);
  }

  /** The tab was shown: a search when there are no results and none is loading. */
  shown(): void {
    if (this.state.hits.length === 0 && this.env.isOnline() && !this.state.loading) void this.run(false);
  }

  /**
   * Whether a further page is due for a scroll position; not after a further page failed, which
   * waits for Retry rather than asking the failing catalogue again at every scroll.
   */
  wantsMore(distanceFromBottom: number): boolean {
    const s = this.state;
    return (
      !s.loading &&
      !s.loadingMore &&
      !(s.failure && s.failedMore) &&
      !!this.env.selectedVersion() &&
      this.env.isOnline() &&
      s.hits.length < s.total &&
      distanceFromBottom < MORE_DISTANCE_PX
    );
  }

  more(): Promise<void> {
    return this.run(true);
  }

  async run(more: boolean): Promise<void> {
    const version = this.env.selectedVersion();
    if (!version || !this.env.isOnline()) return;
    const ticket = ++this.counter;
    const offset = more ? this.state.hits.length : 0;
    if (more) this.set({ loadingMore: true, failure: '', failedMore: false });
    else this.set({ hits: [], total: 0, loading: true, loadingMore: false, failure: '', failedMore: false });
    try {
      const answer = await this.env.search(this.state.query.trim(), version, this.env.activeLoader(), offset, PAGE_SIZE);
      if (ticket !== this.counter) return;
      const hits = Array.isArray(answer?.hits) ? answer.hits : [];
      const total = typeof answer?.total_hits === 'number' ? answer.total_hits : hits.length;
      this.shownQuery = this.state.query;
      this.set({ hits: more ? [...this.state.hits, ...hits] : hits, total });
    } catch (e) {
      // A failed new search leaves the list empty, a further page leaves it as it was; either way
      // the failure is told, as the core wrote it.
      if (ticket === this.counter) this.set({ failure: String(e), failedMore: more });
    } finally {
      if (ticket === this.counter) this.set({ loading: false, loadingMore: false });
    }
  }

  /** Enter: the first hit neither installed nor queued, unless within 650 ms of the last one. */
  enter(stateOf: (hit: CatalogueHit) => HitState, repeat: boolean): CatalogueHit | null {
    if (repeat || this.state.loading || this.state.hits.length === 0) return null;
    const now = this.env.now();
    if (now - this.lastEnter < ENTER_REPEAT_MS) return null;
    const hit = this.state.hits.find((h) => stateOf(h) === 'none');
    if (!hit) return null;
    this.lastEnter = now;
    return hit;
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }
}

// The icon font holds only the symbols of ICON_NAMES; a symbol the interface draws that the list
// lacks would show as its letters. These tests read every symbol name the markup writes and the
// tables that hand symbol names to the markup.
import { describe, expect, it } from 'vitest';
import { ICON_NAMES } from '../../src/lib/icon-names';
import { MODE_LABELS } from '../../src/lib/layer-modes';
import { emptyState } from '../../src/lib/mod-browse';
import { iconView } from '../../src/lib/modules-page';

const listed = new Set<string>(ICON_NAMES);
// Every component's source text.
const components = import.meta.glob<string>('../../src/**/*.svelte', { query: '?raw', import: 'default', eager: true });

/**
 * The symbol names a component's markup writes: the `name` of each `<Icon …>` (a literal, or the
 * literals an expression can yield, not the ones it only compares with) and the text of elements
 * of the class "tolvex-icon".
 */
function markupIconNames(source: string): string[] {
  const out: string[] = [];
  for (const tag of source.matchAll(/<Icon\b([^>]*?)\/?>/gs)) {
    const attrs = tag[1];
    const literal = /\bname="([^"]*)"/.exec(attrs);
    if (literal) out.push(literal[1]);
    const expr = /\bname=\{([^}]*)\}/.exec(attrs);
    if (expr) for (const m of expr[1].matchAll(/(===?|!==?)?\s*'([^']*)'/g)) if (!m[1]) out.push(m[2]);
  }
  for (const m of source.matchAll(/class="[^"]*\btolvex-icon\b[^"]*"[^>]*>([^<{]*)</g)) out.push(m[1].trim());
  return out;
}

describe('icon names', () => {
  it.each([
    { source: '<Icon name="close" size={18} />', names: ['close'] },
    { source: `<Icon\n  name={tab === 'installed' ? 'travel_explore' : 'inventory_2'}\n  size={18}\n/>`, names: ['travel_explore', 'inventory_2'] },
    { source: '<Icon name={view.name} filled={view.filled} {size} />', names: [] },
    { source: '<span class="pill tolvex-icon" aria-hidden="true">account_circle</span>', names: ['account_circle'] },
  ])('the scan reads $names', ({ source, names }) => {
    expect(markupIconNames(source)).toEqual(names);
  });

  it('every name the markup writes is in the font', () => {
    const files = Object.entries(components);
    expect(files.length).toBeGreaterThan(0);
    const missing = files.flatMap(([f, text]) => markupIconNames(text).filter((n) => !listed.has(n)).map((n) => `${n} (${f})`));
    expect(missing).toEqual([]);
  });

  it('every name the tables hand to the markup is in the font', () => {
    const fromTables = [
      ...Object.values(MODE_LABELS).map((m) => m.symbol),
      ...[true, false].flatMap((online) => ['', 'sodium'].map((q) => emptyState(online, q).symbol)),
      ...['bolt', 'dust', 'sword', 'timer', 'wrench', 'spark', 'hand', 'box', 'unknown'].flatMap((v) => {
        const view = iconView(v);
        return view.kind === 'symbol' ? [view.name] : [];
      }),
    ];
    expect(fromTables.filter((n) => !listed.has(n))).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { stepIn } from '../../src/lib/keyboard';
import { placeVertically, shiftInto } from '../../src/lib/placement';

describe('arrow keys between tabs and menu items', () => {
  const items = ['a', 'b', 'c'];
  it.each([
    { from: 'a', key: 'ArrowRight', axis: 'horizontal', want: 'b' },
    { from: 'c', key: 'ArrowRight', axis: 'horizontal', want: 'a' },
    { from: 'a', key: 'ArrowLeft', axis: 'horizontal', want: 'c' },
    { from: 'b', key: 'ArrowDown', axis: 'vertical', want: 'c' },
    { from: 'a', key: 'ArrowUp', axis: 'vertical', want: 'c' },
    { from: 'b', key: 'Home', axis: 'vertical', want: 'a' },
    { from: 'a', key: 'End', axis: 'horizontal', want: 'c' },
    // The other axis's arrows and other keys move nothing (a menu's Left, a tab list's Down).
    { from: 'a', key: 'ArrowDown', axis: 'horizontal', want: null },
    { from: 'a', key: 'ArrowRight', axis: 'vertical', want: null },
    { from: 'a', key: 'Enter', axis: 'horizontal', want: null },
    // Focus outside the list: Right goes to the first.
    { from: 'x', key: 'ArrowRight', axis: 'horizontal', want: 'a' },
  ] as const)('$key from $from ($axis) goes to $want', ({ from, key, axis, want }) => {
    expect(stepIn(items, from, key, axis)).toBe(want);
  });
  it('an empty list goes nowhere', () => expect(stepIn([], 'a', 'ArrowRight', 'horizontal')).toBeNull());
});

describe('a popover kept inside the window', () => {
  it.each([
    { box: [-39, 141], want: 47 },
    { box: [20, 200], want: 0 },
    { box: [1000, 1120], want: -28 },
    // Wider than the window: its left edge is kept in view.
    { box: [-50, 1200], want: 58 },
    { box: [100, 1250], want: -92 },
  ])('$box in a 1100 px window moves by $want', ({ box, want }) => {
    expect(shiftInto(box[0], box[1], 1100)).toBe(want);
  });
});

describe('a popover with no room under its button', () => {
  // A button from 500 to 540 in a page box from 40 to 700; the menu opens 4 px under it.
  const anchor = { top: 500, bottom: 540 };
  const bounds = { top: 40, bottom: 700 };
  it.each([
    { what: 'fits below: stays', box: { top: 544, bottom: 680 }, want: { dy: 0, maxHeight: null } },
    { what: 'ends past the bottom: opens above with the same gap', box: { top: 544, bottom: 844 }, want: { dy: -348, maxHeight: null } },
    { what: 'fits nowhere whole: the larger room above, cut to it', box: { top: 544, bottom: 1144 }, want: { dy: -496, maxHeight: 448 } },
  ])('$what', ({ box, want }) => {
    expect(placeVertically(box, anchor, bounds)).toEqual(want);
  });
  it('near the top, a menu too long for either side stays below, cut to the room there', () => {
    expect(placeVertically({ top: 104, bottom: 904 }, { top: 60, bottom: 100 }, bounds)).toEqual({ dy: 0, maxHeight: 588 });
  });
});

// Keeps a popover that opens next to its button inside the window. Its style places it first (under
// the button, one edge aligned with it); near the window's edges and at a large interface scale that
// place can run past the window, and the part outside could not be seen or pressed.

/** Room kept between a popover and the window's edge, in CSS pixels. */
export const EDGE_MARGIN = 8;

/**
 * The shift that brings a box [left, right] inside [margin, width - margin]; a box wider than that
 * room is aligned with its left edge.
 */
export function shiftInto(left: number, right: number, width: number, margin = EDGE_MARGIN): number {
  if (left < margin) return margin - left;
  if (right > width - margin) return Math.max(margin - left, width - margin - right);
  return 0;
}

/**
 * An attachment: once laid out, the element moves sideways into the window. (Below, the page
 * scrolls, so a popover that reaches past the bottom can still be scrolled to.)
 */
export function keepInWindow(node: HTMLElement): void {
  const r = node.getBoundingClientRect();
  const dx = shiftInto(r.left, r.right, document.documentElement.clientWidth);
  if (dx !== 0) node.style.translate = `${dx}px 0`;
}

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

export interface Span {
  top: number;
  bottom: number;
}

/**
 * Where a popover laid out under its button goes instead when it does not fit below it inside
 * `bounds` (less `margin` at each end): above the button, with the same gap, when it fits there;
 * otherwise on the side with more room, cut to that room (`maxHeight`, the rest scrolls).
 * `dy` is the shift from where it was laid out.
 */
export function placeVertically(box: Span, anchor: Span, bounds: Span, margin = EDGE_MARGIN): { dy: number; maxHeight: number | null } {
  const height = box.bottom - box.top;
  const low = bounds.bottom - margin;
  const high = bounds.top + margin;
  if (box.bottom <= low) return { dy: 0, maxHeight: null };
  const gap = Math.max(0, box.top - anchor.bottom);
  const upTop = anchor.top - gap - height;
  if (upTop >= high) return { dy: upTop - box.top, maxHeight: null };
  const below = low - box.top;
  const above = anchor.top - gap - high;
  if (below >= above) return { dy: 0, maxHeight: Math.max(0, below) };
  return { dy: high - box.top, maxHeight: above };
}

/**
 * The part of the window in which `node` shows: the window, cut by every ancestor that clips what
 * overflows it (the page's scroll box ends above the window's bottom edge only by its own margin,
 * but it also hides what lies past that edge instead of letting the window show it).
 */
export function visibleSpan(node: HTMLElement): Span {
  let span: Span = { top: 0, bottom: document.documentElement.clientHeight };
  for (let el = node.parentElement; el; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (style.overflowY === 'visible' && style.overflowX === 'visible') continue;
    const r = el.getBoundingClientRect();
    span = { top: Math.max(span.top, r.top), bottom: Math.min(span.bottom, r.bottom) };
  }
  return span;
}

/**
 * An attachment: once laid out, the element moves sideways into the window, and up above its
 * button (the element it is placed against) when the room below it is too small.
 */
export function keepInWindow(node: HTMLElement): void {
  const r = node.getBoundingClientRect();
  const dx = shiftInto(r.left, r.right, document.documentElement.clientWidth);
  const anchor = (node.offsetParent as HTMLElement | null) ?? node.parentElement;
  const a = anchor?.getBoundingClientRect() ?? r;
  const { dy, maxHeight } = placeVertically(r, a, visibleSpan(node));
  if (maxHeight !== null) {
    node.style.maxHeight = `${maxHeight}px`;
    node.style.overflowY = 'auto';
  }
  if (dx !== 0 || dy !== 0) node.style.translate = `${dx}px ${dy}px`;
}

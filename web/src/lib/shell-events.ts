// What the shell reads off raw input events, kept apart from the component so it can be tested.

export type MouseDirection = 'back' | 'forward';

/** Mouse button 3 / mask bit 8 is back, button 4 / mask bit 16 is forward. */
export function mouseNavigation(button: number, buttons: number): MouseDirection | null {
  if (button === 3 || (buttons & 8) !== 0) return 'back';
  if (button === 4 || (buttons & 16) !== 0) return 'forward';
  return null;
}

/** One physical press arrives as several events; those within this window count once. */
export const MOUSE_NAV_MERGE_MS = 120;

interface ElementLike {
  tagName?: string;
  classList?: ArrayLike<string>;
  textContent?: string | null;
  nodeType?: number;
}

/** "tag.class1.class2 \"text\"" for the click log; "unknown" for a non-element. */
export function describeTarget(target: unknown): string {
  const el = target as ElementLike | null;
  if (!el || el.nodeType !== 1 || typeof el.tagName !== 'string') return 'unknown';
  let out = el.tagName.toLowerCase();
  const classes = el.classList ? Array.from(el.classList).filter(Boolean) : [];
  if (classes.length > 0) out += '.' + classes.join('.');
  const text = (el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 48);
  if (text) out += ` "${text}"`;
  return out;
}

/** The web view's own menu stays only where text is edited. */
export function allowsContextMenu(target: unknown): boolean {
  const el = target as { closest?: (s: string) => unknown; isContentEditable?: boolean } | null;
  if (!el || typeof el.closest !== 'function') return false;
  return Boolean(el.closest('input, textarea, [contenteditable=""], [contenteditable="true"]')) || el.isContentEditable === true;
}

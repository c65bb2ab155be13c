// Keyboard handling shared by the screens: the popovers (menus and pickers that open under their
// button) answer the keyboard as the dialogs do, and every tab list moves with the arrow keys.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Whether a modal dialog is open that the popover does not hold; the dialog has the keys then. */
function dialogAbove(node: HTMLElement): boolean {
  return [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')].some((d) => !node.contains(d));
}

/**
 * An attachment for a popover: when it appears the focus moves into it (the element marked
 * `data-autofocus`, else the first text field, else the first control), Escape closes it, and when
 * it goes the focus returns to where it was (the button that opened it). In a `role="menu"` the
 * up and down arrows (and Home and End) move between its items.
 */
export function popover(onClose: () => void) {
  return (node: HTMLElement) => {
    const before = document.activeElement as HTMLElement | null;
    const first =
      node.querySelector<HTMLElement>('[data-autofocus]') ??
      node.querySelector<HTMLElement>('input:not([disabled]):not([type=hidden]), textarea:not([disabled])') ??
      node.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? node).focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || dialogAbove(node)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onClose();
        return;
      }
      if (node.getAttribute('role') === 'menu' && node.contains(document.activeElement)) {
        const items = [...node.querySelectorAll<HTMLElement>('[role^="menuitem"]:not([disabled])')];
        const next = stepIn(items, document.activeElement as HTMLElement, e.key, 'vertical');
        if (next) {
          e.preventDefault();
          next.focus();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      // Closed by a choice or by Escape, the focus was inside (and is now lost to the page body);
      // closed by a click elsewhere, it stays where that click put it.
      const lost = !document.activeElement || document.activeElement === document.body || node.contains(document.activeElement);
      if (lost && before && before.isConnected) before.focus({ preventScroll: true });
    };
  };
}

/** The item an arrow key (or Home, End) moves to from `from`, wrapping round; null for other keys. */
export function stepIn<T>(items: readonly T[], from: T, key: string, axis: 'horizontal' | 'vertical'): T | null {
  if (items.length === 0) return null;
  const at = items.indexOf(from);
  const back = axis === 'horizontal' ? 'ArrowLeft' : 'ArrowUp';
  const ahead = axis === 'horizontal' ? 'ArrowRight' : 'ArrowDown';
  if (key === 'Home') return items[0];
  if (key === 'End') return items[items.length - 1];
  if (key === back) return items[at <= 0 ? items.length - 1 : at - 1];
  if (key === ahead) return items[at < 0 || at === items.length - 1 ? 0 : at + 1];
  return null;
}

/**
 * The arrow keys of every tab list of the page: Left and Right (Home, End) move to the
 * neighbouring tab and choose it, as a click would. A tab list marked `data-manual-tabs` (the layer
 * bar, where choosing a tab switches the module's layers) only moves the focus; Enter chooses.
 */
export function installTabArrowKeys(target: Window): void {
  target.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const tab = (e.target as HTMLElement | null)?.closest?.<HTMLElement>('[role="tab"]');
    const list = tab?.closest<HTMLElement>('[role="tablist"]');
    if (!tab || !list || tab !== e.target) return;
    const tabs = [...list.querySelectorAll<HTMLElement>('[role="tab"]')].filter(
      (t) => t.closest('[role="tablist"]') === list && !(t as HTMLButtonElement).disabled,
    );
    const next = stepIn(tabs, tab, e.key, 'horizontal');
    if (!next || next === tab) return;
    e.preventDefault();
    next.focus();
    if (!list.hasAttribute('data-manual-tabs')) next.click();
  });
}

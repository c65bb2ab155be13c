/** Sets the root scale factor every size of the theme is multiplied by (120 → "1.2"). */
export function applyUiScale(percent: number): void {
  const root = globalThis.document?.documentElement;
  if (!root) return;
  root.style.setProperty('--ui-scale', String(percent / 100));
}

// Colour contrast as the accessibility guidelines define it, for the theme check (Vitest) and for the
// browser tests, which load these functions into the page. Each function stands alone so that its
// source can be sent to the page as it is.

/** [r, g, b, a] (0–255, alpha 0–1) of "#rgb", "#rrggbb", "#rrggbbaa", "rgb(…)" or "rgba(…)"; null otherwise. */
export function parseColour(text) {
  const s = String(text).trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(s);
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16)).concat(1);
  m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/.exec(s);
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)).concat(m[2] ? parseInt(m[2], 16) / 255 : 1);
  m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+))?\s*\)$/.exec(s);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
  return null;
}

/** The relative luminance of an [r, g, b, …] colour. */
export function relativeLuminance(rgb) {
  const [r, g, b] = rgb.slice(0, 3).map((v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio (1 to 21) of two opaque colours. */
export function contrastRatio(a, b) {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** The custom properties of the style sheet's `:root` block whose values are plain colours. */
export function themeColours(css) {
  const root = /:root\s*\{([^}]*)\}/.exec(css)?.[1] ?? '';
  const out = new Map();
  for (const m of root.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
    const colour = parseColour(m[2]);
    if (colour) out.set(m[1], colour);
  }
  return out;
}

// A look over the page as it is drawn now, for the browser tests: what a user would find broken in
// the layout (a sideways scroll, content cut off or sticking out of its box, a control off the window
// or under something else) and text too faint to read against what lies beneath it.
import { contrastRatio, parseColour, relativeLuminance } from './contrast.mjs';

/**
 * Runs in the page. Answers a list of problems, each one line naming the element. Text that ends in
 * an ellipsis is not cut; a control inside a vertically scrolling box may lie outside its visible
 * part (the box scrolls to it); a control under a dialog's backdrop is covered on purpose.
 */
function findLayoutProblems() {
  const problems = [];
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const name = (el) => {
    const id = el.dataset?.testid ? `[data-testid=${el.dataset.testid}]` : '';
    const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).filter((c) => !c.startsWith('svelte-')).join('.') : '';
    const text = (el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `<${el.tagName.toLowerCase()}${id}${cls === '.' ? '' : cls}> "${text}"`;
  };
  const shown = (el) => el.checkVisibility({ visibilityProperty: true }) && el.getClientRects().length > 0;
  const slack = 1;

  const de = document.documentElement;
  if (de.scrollWidth > de.clientWidth + slack || document.body.scrollWidth > document.body.clientWidth + slack)
    problems.push(`the page scrolls sideways (${Math.max(de.scrollWidth, document.body.scrollWidth)} > ${vw})`);

  const all = [...document.body.querySelectorAll('*')].filter((el) => !(el instanceof SVGElement) && shown(el));
  const inFlow = (el) => {
    const p = getComputedStyle(el).position;
    return p !== 'absolute' && p !== 'fixed';
  };
  for (const el of all) {
    const cs = getComputedStyle(el);
    if (cs.display === 'inline' || cs.display === 'contents' || el.matches('input, select, textarea')) continue;
    if (cs.overflowX === 'visible') {
      // What sticks out: a child laid out in the flow, or the element's own text, beyond its sides.
      const box = el.getBoundingClientRect();
      const parts = [...el.children].filter((c) => inFlow(c) && shown(c)).map((c) => [c, c.getBoundingClientRect()]);
      for (const t of el.childNodes) {
        if (t.nodeType !== 3 || !t.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(t);
        parts.push([el, range.getBoundingClientRect()]);
      }
      const out = parts.find(([, r]) => r.width > 0 && (r.right > box.right + slack || r.left < box.left - slack));
      if (out) problems.push(`${out[0] === el ? 'text of' : name(out[0]) + ' sticks out of'} ${name(el)} (${Math.round(out[1].left)}–${Math.round(out[1].right)} outside ${Math.round(box.left)}–${Math.round(box.right)})`);
      continue;
    }
    if (el.scrollWidth <= el.clientWidth + slack) continue;
    if (cs.overflowX === 'auto' || cs.overflowX === 'scroll') problems.push(`sideways scroll in ${name(el)} (${el.scrollWidth} > ${el.clientWidth})`);
    else if (cs.textOverflow !== 'ellipsis') problems.push(`content of ${name(el)} is cut off (${el.scrollWidth} > ${el.clientWidth})`);
  }

  // Where `el` can be seen: `view` is the window cut by every clipping ancestor; `clip` differs in
  // height: up to the nearest vertically scrolling ancestor only (what lies beyond that one's edge
  // scrolls into view). A fixed element leaves its ancestors' clipping behind.
  const visibleBoxes = (el) => {
    const windowBox = { left: 0, top: 0, right: vw, bottom: vh };
    let clip = { left: 0, top: -Infinity, right: vw, bottom: Infinity };
    let view = { ...windowBox };
    let scroller = false;
    const cut = (b, r, vertical) => ({ left: Math.max(b.left, r.left), right: Math.min(b.right, r.right), top: vertical ? Math.max(b.top, r.top) : b.top, bottom: vertical ? Math.min(b.bottom, r.bottom) : b.bottom });
    for (let node = el; node.parentElement && node.parentElement !== document.body; node = node.parentElement) {
      if (getComputedStyle(node).position === 'fixed') break;
      const a = node.parentElement;
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const r = a.getBoundingClientRect();
      const scrolls = s.overflowY === 'auto' || s.overflowY === 'scroll';
      clip = cut(clip, r, !scroller && !scrolls);
      view = cut(view, r, true);
      if (scrolls) scroller = true;
    }
    if (!scroller) clip = cut(clip, windowBox, true);
    return { clip, view };
  };
  // A dialog, menu or pop-up drawn over the page, or a heading that stays while the page scrolls
  // under it: an ancestor of `hit` that is fixed or sticky, or absolutely placed with a stacking
  // order of its own.
  const overlayOf = (hit) => {
    for (let a = hit; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.position === 'fixed' || s.position === 'sticky' || (s.position === 'absolute' && s.zIndex !== 'auto')) return a;
      if (a.matches('[role="dialog"], [role="menu"], [role="listbox"]')) return a;
    }
    return null;
  };

  const controls = all.filter((el) => el.matches('button, input, select, textarea, a[href], [role="tab"], [role="menuitem"], [role="switch"], [role="option"]'));
  for (const el of controls) {
    if (el.closest('[aria-hidden="true"], .placeholder, .floating')) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) continue;
    const { clip, view } = visibleBoxes(el);
    if (r.left < view.left - slack || r.right > view.right + slack) {
      problems.push(`control cut at the side: ${name(el)}`);
      continue;
    }
    if (r.top < clip.top - slack || r.bottom > clip.bottom + slack) {
      problems.push(`control cut at the top or bottom: ${name(el)}`);
      continue;
    }
    if (r.top < view.top || r.bottom > view.bottom) continue;
    const x = Math.min(Math.max(r.left + r.width / 2, 0), vw - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), vh - 1);
    const hit = document.elementFromPoint(x, y);
    if (!hit || hit === el || el.contains(hit) || hit.contains(el) || el.closest('label')?.contains(hit)) continue;
    const over = overlayOf(hit);
    if (over && !over.contains(el)) continue;
    problems.push(`control covered: ${name(el)} lies under ${name(hit)}`);
  }
  return problems;
}

/**
 * Runs in the page with the colour functions loaded. Every element that holds text directly gets
 * its colour (through the opacity of it and its ancestors) compared with the colour beneath it:
 * 4.5:1, or 3:1 from 18 px up and for icons. Disabled controls and text over pictures are left out.
 */
function findContrastProblems() {
  const problems = [];
  const seen = new Set();
  const opaqueBelow = (el) => {
    // The first ancestor (or the element) with a background colour; translucent ones are laid over
    // the one below. A picture or gradient beneath the text makes it unknowable: null.
    const layers = [];
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.backgroundImage !== 'none' && !a.matches('.tolvex-icon')) return null;
      const c = parseColour(s.backgroundColor);
      if (c && c[3] > 0) {
        layers.push(c);
        if (c[3] >= 1) break;
      }
    }
    let base = [12, 12, 12, 1];
    for (const c of layers.reverse()) base = [0, 1, 2].map((i) => c[i] * c[3] + base[i] * (1 - c[3])).concat(1);
    return base;
  };
  for (const el of document.body.querySelectorAll('*')) {
    if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(' ');
    if (!text) continue;
    if (el.closest(':disabled, [aria-disabled="true"], .placeholder, [aria-hidden="true"]')) continue;
    const bg = opaqueBelow(el);
    if (!bg) continue;
    const s = getComputedStyle(el);
    let alpha = 1;
    for (let a = el; a; a = a.parentElement) alpha *= Number(getComputedStyle(a).opacity);
    const fg = parseColour(s.color);
    if (!fg) continue;
    const a = fg[3] * alpha;
    const drawn = [0, 1, 2].map((i) => fg[i] * a + bg[i] * (1 - a));
    const ratio = contrastRatio(drawn, bg);
    const icon = el.matches('.tolvex-icon');
    const need = icon || parseFloat(s.fontSize) >= 18 ? 3 : 4.5;
    if (ratio + 0.005 < need) {
      const key = `${el.tagName}|${s.color}|${text.slice(0, 20)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      problems.push(`"${text.slice(0, 40)}" ${ratio.toFixed(2)}:1 (needs ${need}:1; ${s.color} at ${s.fontSize})`);
    }
  }
  return problems;
}

/** Loads the checks into the page once. */
async function load(page) {
  if (await page.evaluate(() => typeof window.findLayoutProblems === 'function')) return;
  await page.addScriptTag({ content: [parseColour, relativeLuminance, contrastRatio, findLayoutProblems, findContrastProblems].map(String).join('\n') });
}

/** The layout and contrast problems of the page as drawn now. */
export async function auditPage(page) {
  await load(page);
  return page.evaluate(() => ({ layout: window.findLayoutProblems(), contrast: window.findContrastProblems() }));
}

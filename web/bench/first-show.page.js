// Run inside the page by both first-show benchmarks (web/bench/installed-view.bench.mjs and
// bench/window_startup.cpp), as the text of one function expression: presses the first module card
// and resolves with the times after the press, in ms: `inPage` when the first card is in the page,
// `shown` when the first animation frame holding it has been laid out, `all` when the same holds
// for `count` cards; `t0` is the press on the page's clock.
async (count) => {
  // The first animation frame in which `check` holds, its layout forced: the time it shows.
  const frameWith = (check) =>
    new Promise((ok) => {
      const tick = () => {
        if (check()) {
          void document.body.offsetHeight;
          ok(performance.now());
        } else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  const rows = () => document.querySelectorAll('[data-testid="installed-row"]');
  let inPage = -1;
  const watch = new MutationObserver(() => {
    if (inPage < 0 && rows().length > 0) inPage = performance.now();
  });
  watch.observe(document.body, { childList: true, subtree: true });
  const card = document.querySelector('[data-testid="module-card"]');
  const t0 = performance.now();
  card.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, button: 0 }));
  card.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, button: 0 }));
  card.click();
  const shown = await frameWith(() => rows().length > 0);
  const all = await frameWith(() => rows().length >= count);
  watch.disconnect();
  return { t0, inPage: inPage - t0, shown: shown - t0, all: all - t0 };
}

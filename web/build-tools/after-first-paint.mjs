// The page's first frame (the start-up splash, drawn by index.html's own markup and styles) need not
// wait for the application: its module script in the head runs before the web view's first layout,
// and its style sheet holds the first layout until it has arrived, so the splash would show only
// once both had been fetched and the whole bundle parsed and run. This plugin replaces the entry's
// script and style sheet elements with a small inline script that adds them after the first frame
// (or after 100 ms, for a page that draws no frames, such as one opened hidden): the style sheet
// first, and the script once the style sheet is in, so the application never draws unstyled.
const SCRIPT = /<script type="module" crossorigin src="([^"]+)"><\/script>/;
const STYLE = /<link rel="stylesheet" crossorigin href="([^"]+)">/;

export function afterFirstPaintPlugin() {
  return {
    name: 'tolvex-after-first-paint',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const script = html.match(SCRIPT);
        const style = html.match(STYLE);
        if (!script || !style) throw new Error('after-first-paint: the entry script or style sheet element was not found in index.html');
        const loader =
          '<script>(() => { let added = false; const add = () => { if (added) return; added = true; ' +
          "const css = document.createElement('link'); css.rel = 'stylesheet'; css.crossOrigin = ''; " +
          `css.href = ${JSON.stringify(style[1])}; ` +
          "const run = () => { const s = document.createElement('script'); s.type = 'module'; s.crossOrigin = ''; " +
          `s.src = ${JSON.stringify(script[1])}; document.head.append(s); }; ` +
          'css.onload = run; css.onerror = run; document.head.append(css); }; ' +
          'requestAnimationFrame(() => setTimeout(add, 0)); setTimeout(add, 100); })();</script>';
        return html.replace(STYLE, '').replace(SCRIPT, loader);
      },
    },
  };
}

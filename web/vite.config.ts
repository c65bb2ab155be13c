import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { itemPicturesPlugin } from './build-tools/item-pictures.mjs';
import { iconFontPlugin } from './build-tools/icon-font.mjs';
import { afterFirstPaintPlugin } from './build-tools/after-first-paint.mjs';
import { ICON_NAMES } from './src/lib/icon-names.ts';

// The version text has one source, the application configuration; the build writes it into the
// bundle as __APP_VERSION__.
const appConfig = JSON.parse(readFileSync(new URL('../config/app.json', import.meta.url), 'utf8')) as { version: string };

// The build output in dist/ is embedded into the executable and served from its asset table, so
// everything (fonts included) must be local files with relative addresses.
export default defineConfig({
  base: './',
  plugins: [
    iconFontPlugin({
      source: fileURLToPath(new URL('./node_modules/material-symbols/material-symbols-rounded.woff2', import.meta.url)),
      output: fileURLToPath(new URL('./.generated/material-symbols-rounded.woff2', import.meta.url)),
      names: ICON_NAMES,
    }),
    svelte(),
    itemPicturesPlugin(fileURLToPath(new URL('./src/lib/item-names.json', import.meta.url))),
    afterFirstPaintPlugin(),
  ],
  define: {
    __APP_VERSION__: JSON.stringify(appConfig.version),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8000,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // The tests check behaviour, not speed: a loaded CI machine must not fail the seeded edit
    // sequences by time alone.
    testTimeout: 60000,
  },
});

/// <reference types="node" />
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { contrastRatio, parseColour, themeColours } from '../e2e/contrast.mjs';

// The theme's text colours against the backgrounds they are drawn on, computed from the style sheet
// itself, so a colour change that makes some text hard to read fails here.
// Read as a file: the test runner hands style sheets imported as modules over empty.
const globalCss = readFileSync(new URL('../../src/styles/global.css', import.meta.url), 'utf8');
const theme = themeColours(globalCss);
const sources: Record<string, string> = {
  ...import.meta.glob<string>('../../src/**/*.svelte', { query: '?raw', import: 'default', eager: true }),
  'styles/global.css': globalCss,
};

const SURFACES = ['--bg-base', '--bg-surface', '--bg-elevated', '--bg-hover'];
// Body text needs 4.5:1; none of these colours is used only for large text.
const PAIRS: { text: string; on: string[] }[] = [
  { text: '--text-primary', on: [...SURFACES, '--bg-active', '--accent-dim'] },
  { text: '--text-secondary', on: [...SURFACES, '--bg-active'] },
  { text: '--text-muted', on: SURFACES },
  { text: '--accent', on: SURFACES },
  { text: '--accent-hover', on: SURFACES },
  { text: '--red-hover', on: SURFACES },
  { text: '--yellow', on: SURFACES },
  { text: '--on-accent', on: ['--accent-strong', '--accent-strong-hover'] },
];

describe('theme contrast', () => {
  it.each(PAIRS.flatMap(({ text, on }) => on.map((bg) => ({ text, bg }))))('$text on $bg is at least 4.5:1', ({ text, bg }) => {
    expect(theme.has(text), `${text} is a theme colour`).toBe(true);
    expect(theme.has(bg), `${bg} is a theme colour`).toBe(true);
    expect(contrastRatio(theme.get(text)!, theme.get(bg)!)).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    { a: '#000000', b: '#ffffff', ratio: 21 },
    { a: '#5a5a5a', b: '#171717', ratio: 2.6 },
    { a: 'rgb(255, 255, 255)', b: '#777', ratio: 4.48 },
  ])('the ratio of $a and $b is $ratio', ({ a, b, ratio }) => {
    expect(contrastRatio(parseColour(a)!, parseColour(b)!)).toBeCloseTo(ratio, 2);
  });

  // Every text colour a component sets is one of the colours checked above, so no other colour
  // can come in without a check.
  it('components colour their text only with the checked theme colours', () => {
    const checked = new Set(PAIRS.map((p) => p.text));
    const allowed = /^(inherit|currentColor|transparent)$/;
    const offenders: string[] = [];
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    for (const [file, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/(?<![-\w])color:\s*([^;}\n]+)/g)) {
        const value = m[1].trim();
        const variable = /^var\((--[\w-]+)\)$/.exec(value)?.[1];
        if (allowed.test(value) || (variable && checked.has(variable))) continue;
        offenders.push(`${file}: color: ${value}`);
      }
    }
    expect(offenders).toEqual([]);
  });
});

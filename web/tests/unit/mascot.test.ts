import { describe, expect, it } from 'vitest';
import component from '../../src/components/Mascot.svelte?raw';
import iconSource from '../../../config/icons/mascot.svg?raw';
import page from '../../index.html?raw';

// The mascot the interface draws and the application icon (window, tray, taskbar) are one mark:
// the icon files are drawn from config/icons/mascot.svg by scripts/make-icons.sh.
const shapes = (svg: string) => (svg.match(/<(rect|circle|path)\b[^>]*\/>/g) ?? []).map((s) => s.replace(/\s+/g, ' '));

describe('the application mark', () => {
  it('the Mascot component draws exactly the shapes of the icon source', () => {
    expect(shapes(iconSource).length).toBeGreaterThan(0);
    expect(shapes(component)).toEqual(shapes(iconSource));
    expect(iconSource).toContain('viewBox="0 0 96 96"');
    expect(component).toContain('viewBox="0 0 96 96"');
  });

  it('the splash of the page draws it too', () => {
    expect(shapes(page)).toEqual(shapes(iconSource));
  });
});

import { describe, expect, it } from 'vitest';
import { HOME, MODULES, SETTINGS, back, forward, initialHistory, navigateTo, normalise, parentRoute, type Route } from '../../src/lib/history';

const mod = (moduleId: string, tab = 'installed'): Route => ({ page: 'modules', moduleId, tab });
const walk = (...routes: Route[]) => routes.reduce(navigateTo, initialHistory());

describe('normalising a route list', () => {
  it.each([
    { name: 'repeated neighbours collapse', list: [HOME, HOME, MODULES, MODULES], want: [HOME, MODULES] },
    { name: 'a back-and-forth pair collapses', list: [HOME, MODULES, HOME, MODULES], want: [HOME, MODULES] },
    { name: 'a long back-and-forth collapses to one pair', list: [HOME, MODULES, HOME, MODULES, HOME, MODULES, HOME], want: [HOME, MODULES, HOME] },
    { name: 'three pages are kept', list: [HOME, MODULES, SETTINGS, HOME], want: [HOME, MODULES, SETTINGS, HOME] },
    { name: 'collapsing can expose new repeats', list: [SETTINGS, HOME, MODULES, HOME, MODULES, SETTINGS], want: [SETTINGS, HOME, MODULES, SETTINGS] },
    { name: 'module routes differ by tab', list: [mod('a'), mod('a', 'browse'), mod('a'), mod('a', 'browse')], want: [mod('a'), mod('a', 'browse')] },
  ])('$name', ({ list, want }) => {
    expect(normalise(list)).toEqual(want);
  });
});

describe('navigation', () => {
  it('Home → Modules → Home → Modules → Home leaves back [home, modules]', () => {
    const h = walk(MODULES, HOME, MODULES, HOME);
    expect(h.current).toEqual(HOME);
    expect(h.back).toEqual([HOME, MODULES]);
  });

  it('navigating to the current route changes nothing', () => {
    const h = walk(MODULES);
    expect(navigateTo(h, { page: 'modules' })).toBe(h);
  });

  it('back then forward returns, and a new navigation empties forward', () => {
    const h = walk(MODULES, mod('m1'), SETTINGS);
    const b = back(h)!;
    expect(b.current).toEqual(mod('m1'));
    expect(b.forward).toEqual([SETTINGS]);
    const f = forward(b)!;
    expect(f.current).toEqual(SETTINGS);
    expect(f.back).toEqual([HOME, MODULES, mod('m1')]);
    expect(navigateTo(b, HOME).forward).toEqual([]);
  });

  it('back on a fresh history and forward without forward do nothing', () => {
    expect(back(initialHistory())).toBeNull();
    expect(forward(walk(MODULES))).toBeNull();
  });

  it('back skips entries equal to the current route', () => {
    const h = { current: MODULES, back: [HOME, MODULES], forward: [] };
    expect(back(h)!.current).toEqual(HOME);
  });

  it.each([
    { route: HOME, want: null },
    { route: SETTINGS, want: HOME },
    { route: MODULES, want: HOME },
    { route: mod('x'), want: MODULES },
  ])('parent of $route.page $route.moduleId', ({ route, want }) => {
    expect(parentRoute(route)).toEqual(want);
  });
});

// Routes and the back/forward history of the shell, as pure functions over plain values.

export type Page = 'home' | 'modules' | 'settings';

export interface Route {
  page: Page;
  moduleId?: string;
  tab?: string;
}

export interface History {
  current: Route;
  back: Route[];
  forward: Route[];
}

export const HOME: Route = { page: 'home' };
export const MODULES: Route = { page: 'modules' };
export const SETTINGS: Route = { page: 'settings' };

export function initialHistory(): History {
  return { current: HOME, back: [], forward: [] };
}

export function sameRoute(a: Route, b: Route): boolean {
  return a.page === b.page && a.moduleId === b.moduleId && a.tab === b.tab;
}

function dropRepeats(routes: Route[]): Route[] {
  const out: Route[] = [];
  for (const r of routes) if (out.length === 0 || !sameRoute(out[out.length - 1], r)) out.push(r);
  return out;
}

/** Drops repeated neighbours and collapses back-and-forth pairs (A B A B → A B). */
export function normalise(routes: Route[]): Route[] {
  let list = dropRepeats(routes);
  for (;;) {
    if (list.length < 4) return list;
    let k = -1;
    for (let i = 0; i <= list.length - 4; i++) {
      if (sameRoute(list[i], list[i + 2]) && sameRoute(list[i + 1], list[i + 3])) {
        k = i;
        break;
      }
    }
    if (k < 0) return list;
    list = dropRepeats([...list.slice(0, k), ...list.slice(k + 2)]);
  }
}

/** The history after navigating to `route`; the same route leaves it unchanged. */
export function navigateTo(h: History, route: Route): History {
  if (sameRoute(route, h.current)) return h;
  const list = normalise([...h.back, h.current, route]);
  return { current: list[list.length - 1], back: list.slice(0, -1), forward: [] };
}

/** The history after going back, or null when there is nowhere to go. */
export function back(h: History): History | null {
  const stack = normalise(h.back);
  while (stack.length > 0 && sameRoute(stack[stack.length - 1], h.current)) stack.pop();
  if (stack.length === 0) return null;
  const target = stack.pop()!;
  return { current: target, back: stack, forward: normalise([h.current, ...h.forward]) };
}

/** The history after going forward, or null when there is nowhere to go. */
export function forward(h: History): History | null {
  const stack = normalise(h.forward);
  while (stack.length > 0 && sameRoute(stack[0], h.current)) stack.shift();
  if (stack.length === 0) return null;
  const target = stack.shift()!;
  const list = normalise([...h.back, h.current, target]);
  return { current: list[list.length - 1], back: list.slice(0, -1), forward: stack };
}

/** The route the Back button leads to, or null on the home page. */
export function parentRoute(route: Route): Route | null {
  if (route.page === 'settings') return HOME;
  if (route.page === 'modules') return route.moduleId !== undefined ? MODULES : HOME;
  return null;
}

import { describe, expect, it, vi } from 'vitest';
import { describeTarget, mouseNavigation } from '../../src/lib/shell-events';
import { offlineName } from '../../src/lib/signin';
import { pollChained } from '../../src/lib/poll';

describe('mouse navigation buttons', () => {
  it.each([
    { button: 3, buttons: 0, want: 'back' },
    { button: 0, buttons: 8, want: 'back' },
    { button: 4, buttons: 0, want: 'forward' },
    { button: 0, buttons: 16, want: 'forward' },
    { button: 0, buttons: 1, want: null },
    { button: 1, buttons: 4, want: null },
  ])('button $button mask $buttons → $want', ({ button, buttons, want }) => {
    expect(mouseNavigation(button, buttons)).toBe(want);
  });
});

describe('click target description', () => {
  const el = (tagName: string, classes: string[], textContent: string) => ({ nodeType: 1, tagName, classList: classes, textContent });
  it.each([
    { target: el('BUTTON', ['btn', 'primary'], '  Play \n  Offline '), want: 'button.btn.primary "Play Offline"' },
    { target: el('DIV', [], ''), want: 'div' },
    { target: el('SPAN', [], 'x'.repeat(60)), want: `span "${'x'.repeat(48)}"` },
    { target: { nodeType: 3, textContent: 'text node' }, want: 'unknown' },
    { target: null, want: 'unknown' },
  ])('$want', ({ target, want }) => {
    expect(describeTarget(target)).toBe(want);
  });
});

describe('offline name', () => {
  it.each([
    { typed: '  ab  ', want: { error: 'Username must be at least 3 characters' } },
    { typed: '  abc  ', want: { name: 'abc' } },
    { typed: 'Steve', want: { name: 'Steve' } },
  ])('"$typed"', ({ typed, want }) => {
    expect(offlineName(typed)).toEqual(want);
  });
});

describe('chained polling', () => {
  it('never starts a round before the previous one finished', async () => {
    vi.useFakeTimers();
    let running = 0;
    let overlap = false;
    let rounds = 0;
    const stop = pollChained(async () => {
      running++;
      if (running > 1) overlap = true;
      rounds++;
      await new Promise((r) => setTimeout(r, 1000)); // slower than the interval
      running--;
    }, 400);
    await vi.advanceTimersByTimeAsync(5000);
    stop();
    const at = rounds;
    await vi.advanceTimersByTimeAsync(5000);
    vi.useRealTimers();
    expect(overlap).toBe(false);
    expect(at).toBe(4); // each round is 1000 ms of work plus 400 ms of pause
    expect(rounds).toBe(at + 0);
  });
});

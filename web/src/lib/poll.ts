/**
 * Runs `step` now and again `intervalMs` after each run has finished, so two runs never overlap
 * however slow the core answers. A failing step does not end the polling. Returns the stop
 * function; stopping during a run lets that run finish and schedules no other.
 */
export function pollChained(step: () => Promise<unknown> | unknown, intervalMs: number): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = async () => {
    timer = null;
    try {
      await step();
    } catch {
      /* the next round tries again */
    }
    if (!stopped) timer = setTimeout(run, intervalMs);
  };
  void run();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

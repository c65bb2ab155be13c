// The memory controls' arithmetic, kept apart from the settings screen so it can be tested.
import { ASSUMED_SYSTEM_RAM_MB, RAM_STEP_MB, RAM_UPPER_BOUND_MB } from './settings';

export const RAM_SLIDER_FLOOR_MB = 2048;

/**
 * The simple form's slider end for the detected RAM: the nearest multiple of 256 (halfway goes
 * up), at least 2048 and at most 524,288; an unknown amount counts as 16,384.
 */
export function ramSliderMaxMb(systemRamMb: number | null): number {
  const n = systemRamMb !== null && Number.isFinite(systemRamMb) && systemRamMb > 0 ? systemRamMb : ASSUMED_SYSTEM_RAM_MB;
  const rounded = Math.floor(n / RAM_STEP_MB + 0.5) * RAM_STEP_MB;
  return Math.min(RAM_UPPER_BOUND_MB, Math.max(RAM_SLIDER_FLOOR_MB, rounded));
}

/** 2048 → "2 GB", 3328 → "3.3 GB". */
export function gbText(mb: number): string {
  const gb = mb / 1024;
  return `${Number.isInteger(gb) ? gb.toFixed(0) : gb.toFixed(1)} GB`;
}

// The user's settings: stores loaded from local storage at script load, with the clamps that keep
// them in range, and synchronous setters that store first and then write their key.
import { get, writable, type Writable } from 'svelte/store';
import { KEYS, readKey, tryWriteKey } from './storage';
import { applyUiScale } from './scale';

export const UI_SCALE_MIN = 50;
export const UI_SCALE_MAX = 150;
export const UI_SCALE_DEFAULT = 100;
export const LAYER_CAP = 5;
export const INSTANCE_CAP = 5;
export const RAM_MIN_MB = 512;
export const RAM_UPPER_BOUND_MB = 524_288;
export const RAM_STEP_MB = 256;
export const RAM_DEFAULT_MAX_MB = 2048;
export const RAM_DEFAULT_MIN_MB = 512;
export const ASSUMED_SYSTEM_RAM_MB = 16_384;

// ---- readers (pure: text in, value out; never fail) ----

export function readUiScale(text: string | null): number {
  const n = Number(text ?? UI_SCALE_DEFAULT);
  if (!Number.isFinite(n)) return UI_SCALE_DEFAULT;
  return clampUiScale(n);
}

export function clampUiScale(percent: number): number {
  if (!Number.isFinite(percent)) return UI_SCALE_DEFAULT;
  return Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, Math.round(percent)));
}

/** Switches that default to off: on only for exactly "1". */
export function readSwitchOffByDefault(text: string | null): boolean {
  return text === '1';
}

/** Switches that default to on: on when absent or "1", any other text is off. */
export function readSwitchOnByDefault(text: string | null): boolean {
  return text === null || text === '1';
}

export function clampRamMb(value: unknown, upperBound: number = RAM_UPPER_BOUND_MB): number {
  const n = typeof value === 'number' ? value : Number(value);
  if (typeof value !== 'number' && typeof value !== 'string') return RAM_DEFAULT_MAX_MB;
  if (!Number.isFinite(n)) return RAM_DEFAULT_MAX_MB;
  const stepped = Math.round(n / RAM_STEP_MB) * RAM_STEP_MB;
  return Math.min(upperBound, Math.max(RAM_MIN_MB, stepped));
}

export function readRamMb(text: string | null, absent: number): number {
  return clampRamMb(text === null ? absent : text, RAM_UPPER_BOUND_MB);
}

const bit = (on: boolean) => (on ? '1' : '0');

// ---- stores, loaded at script load ----

export const uiScale: Writable<number> = writable(readUiScale(readKey(KEYS.uiScale)));
export const unlimitedLayers = writable(readSwitchOffByDefault(readKey(KEYS.unlimitedLayers)));
export const unlimitedInstances = writable(readSwitchOffByDefault(readKey(KEYS.unlimitedInstances)));
export const ramAdvanced = writable(readSwitchOffByDefault(readKey(KEYS.ramAdvanced)));
export const adsEnabled = writable(readSwitchOnByDefault(readKey(KEYS.adsEnabled)));
export const companionModEnabled = writable(readSwitchOnByDefault(readKey(KEYS.companionModEnabled)));
export const discordRpcEnabled = writable(readSwitchOnByDefault(readKey(KEYS.discordRpcEnabled)));
export const ramMaxMb = writable(readRamMb(readKey(KEYS.ramMaxMb), RAM_DEFAULT_MAX_MB));
export const ramMinMb = writable(readRamMb(readKey(KEYS.ramMinMb), RAM_DEFAULT_MIN_MB));
export const systemRamMb: Writable<number | null> = writable(null);

/** Re-reads every setting from local storage (script load does this once; tests call it). */
export function loadSettings(): void {
  uiScale.set(readUiScale(readKey(KEYS.uiScale)));
  unlimitedLayers.set(readSwitchOffByDefault(readKey(KEYS.unlimitedLayers)));
  unlimitedInstances.set(readSwitchOffByDefault(readKey(KEYS.unlimitedInstances)));
  ramAdvanced.set(readSwitchOffByDefault(readKey(KEYS.ramAdvanced)));
  adsEnabled.set(readSwitchOnByDefault(readKey(KEYS.adsEnabled)));
  companionModEnabled.set(readSwitchOnByDefault(readKey(KEYS.companionModEnabled)));
  discordRpcEnabled.set(readSwitchOnByDefault(readKey(KEYS.discordRpcEnabled)));
  ramMaxMb.set(readRamMb(readKey(KEYS.ramMaxMb), RAM_DEFAULT_MAX_MB));
  ramMinMb.set(readRamMb(readKey(KEYS.ramMinMb), RAM_DEFAULT_MIN_MB));
}

// ---- setters: store, then write the key (a full storage keeps the value for this session) ----

export function setUiScale(percent: number): void {
  const value = clampUiScale(percent);
  uiScale.set(value);
  tryWriteKey(KEYS.uiScale, String(value));
  applyUiScale(value);
}

function switchSetter(store: Writable<boolean>, key: string) {
  return (on: boolean) => {
    store.set(on);
    tryWriteKey(key, bit(on));
  };
}

export const setUnlimitedLayers = switchSetter(unlimitedLayers, KEYS.unlimitedLayers);
export const setUnlimitedInstances = switchSetter(unlimitedInstances, KEYS.unlimitedInstances);
export const setRamAdvanced = switchSetter(ramAdvanced, KEYS.ramAdvanced);
export const setAdsEnabled = switchSetter(adsEnabled, KEYS.adsEnabled);
export const setCompanionModEnabled = switchSetter(companionModEnabled, KEYS.companionModEnabled);
const storeDiscordRpcEnabled = switchSetter(discordRpcEnabled, KEYS.discordRpcEnabled);

/** Stores the switch, then tells the core; the core call is in commands.ts to keep names there. */
export function storeDiscordSwitch(on: boolean): void {
  storeDiscordRpcEnabled(on);
}

export function setRamMaxMb(value: number, upperBound: number = RAM_UPPER_BOUND_MB): void {
  const max = clampRamMb(value, upperBound);
  ramMaxMb.set(max);
  tryWriteKey(KEYS.ramMaxMb, String(max));
  if (get(ramMinMb) > max) setRamMinMb(max, upperBound);
}

export function setRamMinMb(value: number, upperBound: number = RAM_UPPER_BOUND_MB): void {
  const min = Math.min(clampRamMb(value, upperBound), get(ramMaxMb));
  ramMinMb.set(min);
  tryWriteKey(KEYS.ramMinMb, String(min));
}

/** The layer cap per module: 5, or none with the unlimited switch. */
export function layerCap(): number {
  return get(unlimitedLayers) ? Infinity : LAYER_CAP;
}

/** The running-instance cap: 5, or none with the unlimited switch. */
export function instanceCap(): number {
  return get(unlimitedInstances) ? Infinity : INSTANCE_CAP;
}

import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installStorage } from './memory-storage';
import * as S from '../../src/lib/settings';
import { KEYS } from '../../src/lib/storage';

describe('reading settings', () => {
  it.each([
    { text: null, want: 100 },
    { text: '500', want: 150 },
    { text: '49.6', want: 50 },
    { text: '49.4', want: 50 },
    { text: '120', want: 120 },
    { text: '99.5', want: 100 },
    { text: 'abc', want: 100 },
    { text: 'Infinity', want: 100 },
    { text: '-20', want: 50 },
  ])('UI scale $text → $want', ({ text, want }) => {
    expect(S.readUiScale(text)).toBe(want);
  });

  it.each([
    { text: null, off: false, on: true },
    { text: '1', off: true, on: true },
    { text: '0', off: false, on: false },
    { text: 'true', off: false, on: false },
    { text: '', off: false, on: false },
  ])('switch $text → default-off $off, default-on $on', ({ text, off, on }) => {
    expect(S.readSwitchOffByDefault(text)).toBe(off);
    expect(S.readSwitchOnByDefault(text)).toBe(on);
  });

  it.each([
    { text: null, absent: 2048, want: 2048 },
    { text: null, absent: 512, want: 512 },
    { text: '3000', absent: 2048, want: 3072 },
    { text: '2944', absent: 2048, want: 3072 }, // exactly halfway between 2816 and 3072 goes up
    { text: 'lots', absent: 512, want: 2048 }, // not a number: the default maximum, also for the minimum
    { text: '100', absent: 512, want: 512 },
    { text: '99999999', absent: 2048, want: 524288 },
  ])('RAM $text (absent $absent) → $want', ({ text, absent, want }) => {
    expect(S.readRamMb(text, absent)).toBe(want);
  });

  it('clampRamMb honours a lower upper bound', () => {
    expect(S.clampRamMb(9000, 4096)).toBe(4096);
    expect(S.clampRamMb(Number.NaN, 4096)).toBe(2048);
  });
});

describe('settings stores', () => {
  let storage: ReturnType<typeof installStorage>;
  beforeEach(() => {
    storage = installStorage();
    S.loadSettings();
  });

  it('an empty storage gives the defaults', () => {
    expect(get(S.uiScale)).toBe(100);
    expect(get(S.unlimitedLayers)).toBe(false);
    expect(get(S.unlimitedInstances)).toBe(false);
    expect(get(S.ramMinMb)).toBe(512);
    expect(get(S.ramMaxMb)).toBe(2048);
    expect(get(S.ramAdvanced)).toBe(false);
    expect(get(S.adsEnabled)).toBe(true);
    expect(get(S.companionModEnabled)).toBe(true);
    expect(get(S.discordRpcEnabled)).toBe(true);
    expect(S.layerCap()).toBe(5);
    expect(S.instanceCap()).toBe(5);
  });

  it('switch setters store and write "1"/"0"', () => {
    S.setAdsEnabled(false);
    S.setUnlimitedLayers(true);
    expect(storage.getItem(KEYS.adsEnabled)).toBe('0');
    expect(storage.getItem(KEYS.unlimitedLayers)).toBe('1');
    expect(get(S.adsEnabled)).toBe(false);
    expect(S.layerCap()).toBe(Infinity);
  });

  it('setUiScale clamps and writes decimal text', () => {
    S.setUiScale(170);
    expect(get(S.uiScale)).toBe(150);
    expect(storage.getItem(KEYS.uiScale)).toBe('150');
  });

  it.each([
    { name: 'lowering the maximum below the minimum lowers the minimum', min: 1536, max: 4096, setMax: 1024, wantMin: 1024, wantMax: 1024 },
    { name: 'the minimum never exceeds the maximum', min: 512, max: 4096, setMin: 8192, wantMin: 4096, wantMax: 4096 },
    { name: 'raising the maximum keeps the minimum', min: 1024, max: 2048, setMax: 3000, wantMin: 1024, wantMax: 3072 },
  ])('$name', ({ min, max, setMax, setMin, wantMin, wantMax }) => {
    S.setRamMaxMb(max);
    S.setRamMinMb(min);
    if (setMax !== undefined) S.setRamMaxMb(setMax);
    if (setMin !== undefined) S.setRamMinMb(setMin);
    expect(get(S.ramMinMb)).toBe(wantMin);
    expect(get(S.ramMaxMb)).toBe(wantMax);
    expect(storage.getItem(KEYS.ramMinMb)).toBe(String(wantMin));
    expect(storage.getItem(KEYS.ramMaxMb)).toBe(String(wantMax));
  });

  it('a full storage keeps the new value for the session without throwing', () => {
    installStorage(0);
    expect(() => S.setAdsEnabled(false)).not.toThrow();
    expect(get(S.adsEnabled)).toBe(false);
  });
});

describe('the application version', () => {
  it('is the version of config/app.json, written in by the build', async () => {
    const { APP_VERSION } = await import('../../src/lib/settings-page');
    const config = JSON.parse((await import('../../../config/app.json?raw')).default);
    expect(APP_VERSION).toBe(config.version);
  });
});

describe('a log path shown on the Bug Report tab', () => {
  it.each([
    ['/home/alex/.local/share/TolvexLauncher/logs/', ['/', 'home/', 'alex/', '.local/', 'share/', 'TolvexLauncher/', 'logs/']],
    ['/tmp/launch_debug.log', ['/', 'tmp/', 'launch_debug.log']],
    ['C:\\Users\\Alex\\AppData\\Roaming\\TolvexLauncher\\launch_debug.log', ['C:\\', 'Users\\', 'Alex\\', 'AppData\\', 'Roaming\\', 'TolvexLauncher\\', 'launch_debug.log']],
    ['launch_debug.log', ['launch_debug.log']],
    ['', []],
  ])('%s breaks only after its separators', async (path, pieces) => {
    const { pathPieces } = await import('../../src/lib/settings-page');
    expect(pathPieces(path)).toEqual(pieces);
    expect(pathPieces(path).join('')).toBe(path);
  });
});

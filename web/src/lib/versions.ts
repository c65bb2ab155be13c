// The version choices read from their keys at script load; every non-empty later value is written
// back. The version lists themselves belong to the version picker.
import { activeLoader, selectedVersion } from './stores';
import { KEYS, readKey, tryWriteKey } from './storage';

export function initVersionChoices(): void {
  selectedVersion.set(readKey(KEYS.selectedVersion) ?? '');
  activeLoader.set(readKey(KEYS.activeLoader) || 'fabric');
  selectedVersion.subscribe((v) => {
    if (v) tryWriteKey(KEYS.selectedVersion, v);
  });
  activeLoader.subscribe((v) => {
    if (v) tryWriteKey(KEYS.activeLoader, v);
  });
}

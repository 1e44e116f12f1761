import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as prefs from './PreferenceStore';

type Reader = () => unknown;

// Each reader over the same stored values: absent, empty, the exact values, case and garbage.
const readers: [string, string, Reader, Record<string, unknown>][] = [
  ['wrenly_theme', 'getThemeMode', prefs.getThemeMode,
    { absent: 'system', '': 'system', light: 'light', dark: 'dark', system: 'system', Dark: 'system', purple: 'system' }],
  ['wrenly_onboarding_complete', 'isOnboardingComplete', prefs.isOnboardingComplete,
    { absent: false, '': false, true: true, TRUE: false, false: false, yes: false }],
  ['wrenly_provider', 'getProvider', prefs.getProvider,
    { absent: 'cloud', '': 'cloud', local: 'local', LOCAL: 'cloud', cloud: 'cloud', ollama: 'cloud' }],
  ['wrenly_model', 'getCloudModel', prefs.getCloudModel,
    { absent: 'deepseek-chat', '': 'deepseek-chat', 'deepseek-reasoner': 'deepseek-reasoner', ' ': ' ' }],
  ['wrenly_local_model', 'getLocalModel', prefs.getLocalModel,
    { absent: 'llama3.2', '': 'llama3.2', 'qwen2.5:7b': 'qwen2.5:7b' }],
  ['wrenly_update_channel', 'getUpdateChannel', prefs.getUpdateChannel,
    { absent: 'stable', '': 'stable', beta: 'beta', Beta: 'stable', stable: 'stable', nightly: 'stable' }],
  ['wrenly_auto_check_updates', 'getAutoCheckUpdates', prefs.getAutoCheckUpdates,
    { absent: false, true: true, false: false, True: false, 1: false }],
  ['wrenly_error_log', 'getErrorLogEnabled', prefs.getErrorLogEnabled,
    { absent: false, true: true, false: false, on: false }],
  ['wrenly_voice_input', 'getVoiceInputEnabled', prefs.getVoiceInputEnabled,
    { absent: false, true: true, false: false, ' true': false }],
];

const cases = readers.flatMap(([key, name, read, table]) =>
  Object.entries(table).map(([stored, expected]) => ({ key, name, read, stored, expected })),
);

describe('preference readers', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it.each(cases)('$name with $key = $stored reads $expected and writes nothing', ({ key, read, stored, expected }) => {
    if (stored !== 'absent') localStorage.setItem(key, stored);
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    expect(read()).toEqual(expected);
    expect(writes).not.toHaveBeenCalled();
    expect(localStorage.getItem(key)).toBe(stored === 'absent' ? null : stored);
  });

  it.each(readers)('%s: %s falls back to its default when storage cannot be read', (_key, _name, read, table) => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(read()).toEqual(table.absent);
  });
});

describe('preference writers', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it('store the values their readers understand', () => {
    prefs.setThemeMode('dark');
    prefs.markOnboardingComplete();
    prefs.setProvider('local');
    prefs.setCloudModel('deepseek-reasoner');
    prefs.setLocalModel('');
    prefs.setUpdateChannel('beta');
    prefs.setAutoCheckUpdates(true);
    prefs.setErrorLogEnabled(false);
    prefs.setVoiceInputEnabled(true);
    expect({ ...localStorage }).toEqual({
      wrenly_theme: 'dark',
      wrenly_onboarding_complete: 'true',
      wrenly_provider: 'local',
      wrenly_model: 'deepseek-reasoner',
      wrenly_local_model: '',
      wrenly_update_channel: 'beta',
      wrenly_auto_check_updates: 'true',
      wrenly_error_log: 'false',
      wrenly_voice_input: 'true',
    });
    expect(prefs.getLocalModel()).toBe('llama3.2');
  });

  it('let a storage failure reach the caller', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => prefs.setProvider('local')).toThrow('full');
  });
});

// The page's own preferences in local storage. This module is the only code that reads or
// writes the "wrenly_" keys below; every view goes through these readers and writers.
//
// Readers never throw and never write: a missing, unknown or unreadable value reads as the
// default. Writers let a storage failure reach their caller, which decides how to report it.

export type ThemeMode = 'light' | 'dark' | 'system';
export type Provider = 'local' | 'cloud';
export type UpdateChannel = 'stable' | 'beta';

export const PREFERENCE_KEYS = {
  theme: 'wrenly_theme',
  onboardingComplete: 'wrenly_onboarding_complete',
  provider: 'wrenly_provider',
  cloudModel: 'wrenly_model',
  localModel: 'wrenly_local_model',
  updateChannel: 'wrenly_update_channel',
  autoCheckUpdates: 'wrenly_auto_check_updates',
  errorLog: 'wrenly_error_log',
  voiceInput: 'wrenly_voice_input',
} as const;

const K = PREFERENCE_KEYS;

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

const isTrue = (key: string) => read(key) === 'true';
const flag = (on: boolean) => (on ? 'true' : 'false');

export function getThemeMode(): ThemeMode {
  const v = read(K.theme);
  return v === 'light' || v === 'dark' || v === 'system' ? v : 'system';
}
export function setThemeMode(mode: ThemeMode): void {
  write(K.theme, mode);
}

export function isOnboardingComplete(): boolean {
  return isTrue(K.onboardingComplete);
}
export function markOnboardingComplete(): void {
  write(K.onboardingComplete, 'true');
}

export function getProvider(): Provider {
  return read(K.provider) === 'local' ? 'local' : 'cloud';
}
export function setProvider(provider: string): void {
  write(K.provider, provider);
}

export function getCloudModel(): string {
  return read(K.cloudModel) || 'deepseek-chat';
}
export function setCloudModel(model: string): void {
  write(K.cloudModel, model);
}

export function getLocalModel(): string {
  return read(K.localModel) || 'llama3.2';
}
export function setLocalModel(model: string): void {
  write(K.localModel, model);
}

export function getUpdateChannel(): UpdateChannel {
  return read(K.updateChannel) === 'beta' ? 'beta' : 'stable';
}
export function setUpdateChannel(channel: UpdateChannel): void {
  write(K.updateChannel, channel);
}

export function getAutoCheckUpdates(): boolean {
  return isTrue(K.autoCheckUpdates);
}
export function setAutoCheckUpdates(on: boolean): void {
  write(K.autoCheckUpdates, flag(on));
}

export function getErrorLogEnabled(): boolean {
  return isTrue(K.errorLog);
}
export function setErrorLogEnabled(on: boolean): void {
  write(K.errorLog, flag(on));
}

export function getVoiceInputEnabled(): boolean {
  return isTrue(K.voiceInput);
}
export function setVoiceInputEnabled(on: boolean): void {
  write(K.voiceInput, flag(on));
}

import { invoke } from '../ipc';
import type { UpdateChannel } from '../app/PreferenceStore';

/** The answer of an update check. */
export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
  date: string | null;
  channel: string;
}

export function checkForUpdates(channel: UpdateChannel = 'stable'): Promise<UpdateCheckResult> {
  return invoke<UpdateCheckResult>('check_for_updates', { channel });
}

/** Installs the newer release; on success the program restarts and this never settles. */
export function installUpdate(channel: UpdateChannel = 'stable'): Promise<void> {
  return invoke<void>('install_update', { channel });
}

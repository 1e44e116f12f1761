import { invoke, type UpdateCheckResult } from '../ipc';
import type { UpdateChannel } from '../app/PreferenceStore';

export type { UpdateCheckResult };

export function checkForUpdates(channel: UpdateChannel = 'stable'): Promise<UpdateCheckResult> {
  return invoke('check_for_updates', { channel });
}

/** Installs the newer release; on success the program restarts and this never settles. */
export async function installUpdate(channel: UpdateChannel = 'stable'): Promise<void> {
  await invoke('install_update', { channel });
}

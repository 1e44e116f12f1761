// The native commands behind the desktop context the page keeps current.
import { invoke } from '../ipc';
import type { ActiveWindowInfo } from './types';

export const getActiveWindow = () => invoke<ActiveWindowInfo>('get_active_window');
export const getClipboardText = () => invoke<string>('get_clipboard_text');
export const checkAccessibilityPermissions = () => invoke<boolean>('check_accessibility_permissions');
export async function requestAccessibilityPermissions(): Promise<void> {
  await invoke('request_accessibility_permissions');
}
/** "echo Success" through the system's elevation prompt; it needs no Sudo Gate token. */
export const runElevationTest = () => invoke<string>('execute_elevated_command', { command: 'echo Success', approvalToken: null });

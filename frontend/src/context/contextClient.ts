// The native commands behind the desktop context the page keeps current.
import { invoke } from '../ipc';

export const getActiveWindow = () => invoke('get_active_window');
export const getClipboardText = () => invoke('get_clipboard_text');
export const checkAccessibilityPermissions = () => invoke('check_accessibility_permissions');
export async function requestAccessibilityPermissions(): Promise<void> {
  await invoke('request_accessibility_permissions');
}
/** "echo Success" through the system's elevation prompt; it needs no Sudo Gate token. */
export const runElevationTest = () => invoke('execute_elevated_command', { command: 'echo Success', approvalToken: null });

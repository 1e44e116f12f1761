// The window-mode and platform calls of the page, over the native commands and events.
import { invoke, listen, type PlatformInfo, type UnlistenFn, type WindowMode } from '../ipc';

export type { WindowMode };

export const WINDOW_MODES: readonly WindowMode[] = ['panel', 'floating', 'windowed', 'fullscreen'];

export function isWindowMode(value: unknown): value is WindowMode {
  return typeof value === 'string' && (WINDOW_MODES as readonly string[]).includes(value);
}

export type { PlatformInfo };

/** The mode the native side recorded; anything unexpected reads as "panel". */
export async function readWindowMode(): Promise<WindowMode> {
  const mode: unknown = await invoke('get_window_mode');
  return mode === 'floating' || mode === 'windowed' || mode === 'fullscreen' ? mode : 'panel';
}

/** Calls back with each valid mode the native side announces. */
export function onWindowModeChanged(cb: (mode: WindowMode) => void): Promise<UnlistenFn> {
  return listen('window-mode-changed', (payload: unknown) => {
    if (isWindowMode(payload)) {
      cb(payload);
    }
  });
}

export function requestWindowMode(mode: WindowMode): Promise<string> {
  return invoke('set_window_mode', { mode, anchorTray: false });
}

export function getPlatformInfo(): Promise<PlatformInfo> {
  return invoke('get_platform_info');
}

export function panelModeTitle(info: PlatformInfo | null): string {
  return info?.os === 'macos' ? 'Drop down from menu bar' : 'Drop down near system tray';
}

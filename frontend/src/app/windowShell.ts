// The window-mode and platform calls of the page, over the native commands and events.
import { invoke, listen, type UnlistenFn } from '../ipc';

export type WindowMode = 'panel' | 'floating' | 'windowed' | 'fullscreen';

export const WINDOW_MODES: readonly WindowMode[] = ['panel', 'floating', 'windowed', 'fullscreen'];

export function isWindowMode(value: unknown): value is WindowMode {
  return typeof value === 'string' && (WINDOW_MODES as readonly string[]).includes(value);
}

export interface PlatformInfo {
  os: string;
  trayRegionLabel: string;
  panelModeMenuLabel: string;
  hideToTrayLabel: string;
  trayTooltip: string;
  usesOverlayTitlebar: boolean;
  hideInAppTitlebarWhenWindowed: boolean;
  supportsActiveWindowContext: boolean;
  supportsClipboardContext: boolean;
  supportsAccessibilitySettings: boolean;
  linuxSessionType: string | null;
  trayLeftClickOpensMenu: boolean;
}

/** The mode the native side recorded; anything unexpected reads as "panel". */
export async function readWindowMode(): Promise<WindowMode> {
  const mode = await invoke<unknown>('get_window_mode');
  return mode === 'floating' || mode === 'windowed' || mode === 'fullscreen' ? mode : 'panel';
}

/** Calls back with each valid mode the native side announces. */
export function onWindowModeChanged(cb: (mode: WindowMode) => void): Promise<UnlistenFn> {
  return listen<unknown>('window-mode-changed', (payload) => {
    if (isWindowMode(payload)) {
      cb(payload);
    }
  });
}

export function requestWindowMode(mode: WindowMode): Promise<string> {
  return invoke<string>('set_window_mode', { mode, anchorTray: false });
}

export function getPlatformInfo(): Promise<PlatformInfo> {
  return invoke<PlatformInfo>('get_platform_info');
}

export function panelModeTitle(info: PlatformInfo | null): string {
  return info?.os === 'macos' ? 'Drop down from menu bar' : 'Drop down near system tray';
}

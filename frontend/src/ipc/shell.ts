import { invoke } from './invoke';
import type { OpenDialogOptions } from './types';

/** URL under which the web view shows a local file (the asset scheme). */
export function convertFileSrc(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

/** Native file picker: null when cancelled, a list when `multiple` is set. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

/** Opens a link with the desktop's default application. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

function windowCommand(name: string): () => Promise<void> {
  return () => invoke<void>(`plugin:window|${name}`, { label: 'main' });
}

/** The window "main" that shows this page. */
export const mainWindow = {
  minimize: windowCommand('minimize'),
  toggleMaximize: windowCommand('toggle_maximize'),
  hide: windowCommand('hide'),
  startDragging: windowCommand('start_dragging'),
  internalToggleMaximize: windowCommand('internal_toggle_maximize'),
};

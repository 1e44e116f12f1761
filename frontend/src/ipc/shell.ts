import { invoke } from './invoke';
import type { OpenDialogOptions } from './contract.gen';

/** URL under which the web view shows a local file (the asset scheme). */
export function convertFileSrc(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

/** Native file picker: null when cancelled, a list when `multiple` is set. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

/** Opens a link with the desktop's default application. */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url }) as Promise<unknown> as Promise<void>;
}

type WindowBuiltin =
  | 'plugin:window|minimize'
  | 'plugin:window|toggle_maximize'
  | 'plugin:window|hide'
  | 'plugin:window|start_dragging'
  | 'plugin:window|internal_toggle_maximize';

function windowCommand(cmd: WindowBuiltin): () => Promise<void> {
  return () => invoke(cmd, { label: 'main' }) as Promise<unknown> as Promise<void>;
}

/** The window "main" that shows this page. */
export const mainWindow = {
  minimize: windowCommand('plugin:window|minimize'),
  toggleMaximize: windowCommand('plugin:window|toggle_maximize'),
  hide: windowCommand('plugin:window|hide'),
  startDragging: windowCommand('plugin:window|start_dragging'),
  internalToggleMaximize: windowCommand('plugin:window|internal_toggle_maximize'),
};

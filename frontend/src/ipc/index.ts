export { invoke, BRIDGE_UNAVAILABLE } from './invoke';
export { listen } from './events';
export { convertFileSrc, openDialog, openUrl, mainWindow } from './shell';
export type { DialogFilter, EventCallback, OpenDialogOptions, UnlistenFn } from './types';

export { invoke, BRIDGE_UNAVAILABLE } from './invoke';
export { listen } from './events';
export { convertFileSrc, openDialog, openUrl, mainWindow } from './shell';
export type { EventCallback, UnlistenFn } from './types';
export type { Args, CommandName, EventName, NativeCommandName, Payload, Reply } from './typed';
export type * from './contract.gen';
export { COMMAND_LANES } from './contract.gen';

import type { Builtins, Commands, Events } from './contract.gen';

type Table = Commands & Builtins;

/** Every name the page may invoke: the native commands and the built-ins. */
export type CommandName = keyof Table;
export type NativeCommandName = keyof Commands;
export type EventName = keyof Events;

export type Args<C extends CommandName> = Table[C]['args'];
export type Reply<C extends CommandName> = Table[C]['reply'];
export type Payload<E extends EventName> = Events[E];

/** The argument list after the command name: optional when every argument is. */
export type ArgsParam<C extends CommandName> = Record<never, never> extends Args<C> ? [args?: Args<C>] : [args: Args<C>];

/** The payload list after the event name: optional when the payload may be null. */
export type PayloadParam<E extends EventName> = null extends Payload<E> ? [payload?: Payload<E>] : [payload: Payload<E>];

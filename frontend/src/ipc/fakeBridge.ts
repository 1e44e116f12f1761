import type { Args, ArgsParam, CommandName, EventName, PayloadParam, Reply } from './typed';
import type { BridgeReply, BridgeRequest } from './types';

/** Answers one command the way its native handler would: its reply, or a throw for a rejection. */
export type FakeHandler<C extends CommandName> = (args: Args<C>) => Reply<C> | Promise<Reply<C>>;

/** Handlers by command name. */
export type FakeHandlers = { [C in CommandName]?: FakeHandler<C> };

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  /** Every command the page sent, in order, with its arguments as the native side saw them. */
  calls: FakeCall[];
  /** The calls of one command, in order. */
  callsOf<C extends CommandName>(cmd: C): Args<C>[];
  /** Adds or replaces the handler of one command. */
  handle<C extends CommandName>(cmd: C, handler: FakeHandler<C>): void;
  /** Delivers a native event to the page. */
  emit<E extends EventName>(event: E, ...payload: PayloadParam<E>): void;
  /** Removes the fake; the bridge is then absent. */
  uninstall(): void;
}

// Values cross the real bridge as JSON; the fake does the same so tests see what native sees.
function throughJson<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

/** Delivers a native event to the page's listeners. */
export function emit<E extends EventName>(event: E, ...payload: PayloadParam<E>): void {
  const value: unknown = payload.length === 0 ? null : payload[0];
  window.__wrenlyEvent?.(event, throughJson(value));
}

type AnyHandler = (args: Record<string, unknown>) => unknown;

/**
 * Installs a stand-in for the native message handler, answering from `handlers`.
 * Event subscription is answered by default, so `listen` works unless a test overrides it.
 * A handler that throws or rejects produces a rejection with the thrown text.
 */
export function installFakeBridge(handlers: FakeHandlers = {}): FakeBridge {
  const table = new Map<string, AnyHandler>([
    ['plugin:event|listen', (args) => args.handler],
    ['plugin:event|unlisten', () => null],
  ]);
  for (const [cmd, handler] of Object.entries(handlers)) {
    table.set(cmd, handler as AnyHandler);
  }
  const calls: FakeCall[] = [];

  const postMessage = async (text: string): Promise<BridgeReply> => {
    const message = JSON.parse(text) as BridgeRequest;
    const { cmd } = message;
    const args = throughJson(message.args ?? {});
    calls.push({ cmd, args });
    const handler = table.get(cmd);
    if (!handler) {
      return { ok: false, e: `Command ${cmd} not found` };
    }
    try {
      return { ok: true, v: throughJson(await handler(args)) };
    } catch (err) {
      return { ok: false, e: typeof err === 'string' ? err : String(err) };
    }
  };

  window.webkit = { messageHandlers: { wrenly: { postMessage } } };

  return {
    calls,
    callsOf: <C extends CommandName>(cmd: C) => calls.filter((c) => c.cmd === cmd).map((c) => c.args as Args<C>),
    handle: (cmd, handler) => {
      table.set(cmd, handler as AnyHandler);
    },
    emit,
    uninstall: () => {
      delete window.webkit;
    },
  };
}

export type { ArgsParam };

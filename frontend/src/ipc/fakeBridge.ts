import type { BridgeReply, BridgeRequest } from './types';

export type FakeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  /** Every command the page sent, in order, with its arguments as the native side saw them. */
  calls: FakeCall[];
  /** The calls of one command, in order. */
  callsOf(cmd: string): Record<string, unknown>[];
  /** Adds or replaces the handler of one command. */
  handle(cmd: string, handler: FakeHandler): void;
  /** Delivers a native event to the page. */
  emit(event: string, payload?: unknown): void;
  /** Removes the fake; the bridge is then absent. */
  uninstall(): void;
}

// Values cross the real bridge as JSON; the fake does the same so tests see what native sees.
function throughJson<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

/** Delivers a native event to the page's listeners. */
export function emit(event: string, payload: unknown = null): void {
  window.__wrenlyEvent?.(event, throughJson(payload));
}

/**
 * Installs a stand-in for the native message handler, answering from `handlers`.
 * Event subscription is answered by default, so `listen` works unless a test overrides it.
 * A handler that throws or rejects produces a rejection with the thrown text.
 */
export function installFakeBridge(handlers: Record<string, FakeHandler> = {}): FakeBridge {
  const table = new Map<string, FakeHandler>([
    ['plugin:event|listen', (args) => args.handler],
    ['plugin:event|unlisten', () => null],
  ]);
  for (const [cmd, handler] of Object.entries(handlers)) {
    table.set(cmd, handler);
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
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    handle: (cmd, handler) => {
      table.set(cmd, handler);
    },
    emit,
    uninstall: () => {
      delete window.webkit;
    },
  };
}

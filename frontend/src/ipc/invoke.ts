import type { BridgeHandler, BridgeReply } from './types';
import type { ArgsParam, CommandName, Reply } from './typed';

export const BRIDGE_UNAVAILABLE = 'Wrenly bridge unavailable';

function bridge(): BridgeHandler | undefined {
  return window.webkit?.messageHandlers?.wrenly;
}

function isReply(value: unknown): value is BridgeReply {
  return typeof value === 'object' && value !== null && typeof (value as { ok?: unknown }).ok === 'boolean';
}

// The reply may arrive as the envelope itself or as its JSON text.
function toReply(raw: unknown): BridgeReply | undefined {
  if (typeof raw === 'string') {
    try {
      raw = JSON.parse(raw);
    } catch {
      return undefined;
    }
  }
  return isReply(raw) ? raw : undefined;
}

/**
 * Calls a native command. Resolves with its result; rejects with the native rejection value
 * exactly as sent (a sentence, or the JSON text of an error payload), never wrapped in an Error.
 */
export async function invoke<C extends CommandName>(cmd: C, ...rest: ArgsParam<C>): Promise<Reply<C>> {
  const args = (rest[0] === undefined ? {} : rest[0]) as Record<string, unknown>;
  const handler = bridge();
  if (!handler) {
    throw BRIDGE_UNAVAILABLE;
  }
  // One JSON text: the native side reads it once instead of rebuilding a value tree.
  const reply = toReply(await handler.postMessage(JSON.stringify({ cmd, args })));
  if (!reply) {
    throw `Malformed reply to command ${cmd}`;
  }
  if (!reply.ok) {
    throw reply.e;
  }
  return reply.v as Reply<C>;
}

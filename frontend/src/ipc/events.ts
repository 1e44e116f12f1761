import { invoke } from './invoke';
import type { EventName, Payload } from './typed';
import type { EventCallback, UnlistenFn } from './types';

type Callback = (payload: unknown) => void;

const byEvent = new Map<string, Map<number, Callback>>();
let nextHandlerId = 1;

function deliver(event: string, payload: unknown): void {
  const handlers = byEvent.get(event);
  if (!handlers) {
    return;
  }
  for (const [id, cb] of [...handlers]) {
    // A listener removed by an earlier one in this round gets nothing.
    if (!handlers.has(id)) {
      continue;
    }
    try {
      cb(payload);
    } catch (err) {
      console.error(`listener for "${event}" failed`, err);
    }
  }
}

function installSink(): void {
  window.__wrenlyEvent = deliver;
}

function forget(event: string, id: number): boolean {
  const handlers = byEvent.get(event);
  if (!handlers || !handlers.delete(id)) {
    return false;
  }
  if (handlers.size === 0) {
    byEvent.delete(event);
  }
  return true;
}

/**
 * Subscribes to a native event. Resolves once the native side has recorded the subscription,
 * with a function that ends it.
 */
export async function listen<E extends EventName>(event: E, cb: EventCallback<Payload<E>>): Promise<UnlistenFn> {
  installSink();
  const id = nextHandlerId++;
  let handlers = byEvent.get(event);
  if (!handlers) {
    handlers = new Map();
    byEvent.set(event, handlers);
  }
  handlers.set(id, cb as Callback);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (err) {
    forget(event, id);
    throw err;
  }
  return async () => {
    if (forget(event, id)) {
      await invoke('plugin:event|unlisten', { event, eventId: id });
    }
  };
}

installSink();

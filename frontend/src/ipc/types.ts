/** What the page posts to the native message handler. */
export interface BridgeRequest {
  cmd: string;
  args: Record<string, unknown>;
}

/** The native answer: a result, or the rejection value (normally a text). */
export type BridgeReply = { ok: true; v: unknown } | { ok: false; e: unknown };

/** The native message handler; it answers every message (a `BridgeRequest` as JSON text) with one reply. */
export interface BridgeHandler {
  postMessage(message: string): Promise<BridgeReply | string>;
}

/** Entry point through which the native side delivers events to the page. */
export type EventSink = (event: string, payload: unknown) => void;

export type EventCallback<T> = (payload: T) => void;

export type UnlistenFn = () => Promise<void>;

export type { DialogFilter, OpenDialogOptions } from './contract.gen';

declare global {
  interface Window {
    webkit?: { messageHandlers?: { wrenly?: BridgeHandler } };
    __wrenlyEvent?: EventSink;
  }
}

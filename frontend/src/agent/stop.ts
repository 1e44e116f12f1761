// Stop for the agent loop and the local-mode runs: waits end at once, runs already started finish.

/** What a wait rejects with once the user pressed Stop. */
export const STOPPED: unique symbol = Symbol('stopped');

export const isStopped = (value: unknown) => value === STOPPED;

/** Throws STOPPED when Stop was pressed; called before anything starts. */
export function throwIfStopped(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw STOPPED;
}

/** The promise's outcome, or STOPPED as soon as Stop is pressed (the promise itself runs on). */
export function unlessStopped<T>(promise: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) {
    promise.catch(() => {});
    return Promise.reject(STOPPED);
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(STOPPED);
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (err) => {
        signal.removeEventListener('abort', onAbort);
        reject(err);
      },
    );
  });
}

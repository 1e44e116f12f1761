import { lazy, Suspense, type ComponentType, type ReactNode } from 'react';

/**
 * A view whose module loads on first use instead of at start, plus `preload` to fetch it ahead
 * of time. The module promise is kept, so a preload and the first render share one fetch.
 */
export function deferredView<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: (props: P) => ReactNode = () => null,
): { View: (props: P) => ReactNode; preload: () => Promise<unknown> } {
  let pending: Promise<{ default: ComponentType<P> }> | null = null;
  const preload = () => {
    pending ??= load().then(
      (component) => ({ default: component }),
      (err: unknown) => {
        // A failed fetch may be retried by the next use.
        pending = null;
        throw err;
      },
    );
    return pending;
  };
  const Loaded = lazy(preload);
  function View(props: P) {
    return (
      <Suspense fallback={fallback(props)}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return { View, preload };
}

type IdleWindow = Window & { requestIdleCallback?: (cb: () => void, opts?: { timeout: number }) => number };

/** Runs `task` when the page is next idle (or soon, where idle callbacks are missing). */
export function whenIdle(task: () => void, timeoutMs = 2000): void {
  const w = window as IdleWindow;
  if (typeof w.requestIdleCallback === 'function') w.requestIdleCallback(task, { timeout: timeoutMs });
  else setTimeout(task, 1);
}

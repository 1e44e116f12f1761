import type { UnlistenFn } from '../ipc';

/** Native subscriptions kept for the life of a component, released together. */
export function subscriptionSet() {
  const subscriptions: Promise<UnlistenFn>[] = [];
  return {
    /** Keeps one subscription; a failed one is written to the console under `what`. */
    keep(what: string, subscription: Promise<UnlistenFn>): void {
      subscriptions.push(subscription);
      subscription.catch((err) => console.error(`Could not subscribe to ${what}:`, err));
    },
    releaseAll(): void {
      for (const subscription of subscriptions) {
        subscription.then((off) => off()).catch(() => {});
      }
    },
  };
}

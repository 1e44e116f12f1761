// The composer's text, held outside React state so that a key re-renders only the composer:
// the composer subscribes to it, while whoever submits or clears it reads and writes it
// without re-rendering on every key.
import { useSyncExternalStore } from 'react';

export interface Draft {
  get(): string;
  set(text: string): void;
  subscribe(listener: () => void): () => void;
}

export function createDraft(initial = ''): Draft {
  let text = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set: (next: string) => {
      if (next === text) return;
      text = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The draft's text, re-rendering the caller whenever it changes. */
export function useDraftText(draft: Draft): string {
  return useSyncExternalStore(draft.subscribe, draft.get);
}

/** Whether the draft is blank, re-rendering the caller only when that flips, not on every key. */
export function useDraftBlank(draft: Draft): boolean {
  return useSyncExternalStore(draft.subscribe, () => draft.get().trim() === '');
}

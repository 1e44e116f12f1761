// Stand-ins for what jsdom lacks, shared by the page tests.
import { vi } from 'vitest';

/** A desktop colour scheme the tests can switch; `matchMedia` answers from it. */
export function fakeColourScheme(prefersDark: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  let dark = prefersDark;
  const query = '(prefers-color-scheme: dark)';
  const list = {
    get matches() {
      return dark;
    },
    media: query,
    onchange: null,
    addEventListener: (_type: string, cb: (event: MediaQueryListEvent) => void) => listeners.add(cb),
    removeEventListener: (_type: string, cb: (event: MediaQueryListEvent) => void) => listeners.delete(cb),
    addListener: () => {},
    removeListener: () => {},
    dispatchEvent: () => false,
  };
  window.matchMedia = vi.fn((q: string) => (q === query ? list : { ...list, matches: false, media: q })) as unknown as typeof window.matchMedia;
  return {
    set(prefers: boolean) {
      dark = prefers;
      for (const cb of [...listeners]) cb({ matches: dark, media: query } as MediaQueryListEvent);
    },
    listenerCount: () => listeners.size,
  };
}

/** Makes every element count as laid out, which jsdom never does. */
export function pretendRendered() {
  return vi.spyOn(HTMLElement.prototype, 'offsetParent', 'get').mockImplementation(function (this: HTMLElement) {
    return this.isConnected ? document.body : null;
  });
}

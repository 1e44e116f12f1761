import { afterEach, describe, expect, it, vi } from 'vitest';
import { finishAnimationsOnShow } from './finishAnimationsOnShow';

function fakeAnimation(endTime: number) {
  return { effect: { getComputedTiming: () => ({ endTime }) }, finish: vi.fn() } as unknown as Animation & {
    finish: ReturnType<typeof vi.fn>;
  };
}

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('finishAnimationsOnShow', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    setHidden(false);
  });

  it('finishes the animations with an end when the page shows, and leaves endless ones running', () => {
    const fade = fakeAnimation(200);
    const spinner = fakeAnimation(Infinity);
    document.getAnimations = vi.fn(() => [fade, spinner]);
    const stop = finishAnimationsOnShow();
    setHidden(true);
    expect(fade.finish).not.toHaveBeenCalled();
    setHidden(false);
    expect(fade.finish).toHaveBeenCalledTimes(1);
    expect(spinner.finish).not.toHaveBeenCalled();

    stop();
    setHidden(true);
    setHidden(false);
    expect(fade.finish).toHaveBeenCalledTimes(1);
  });

  it('does nothing where the engine lists no animations', () => {
    Object.defineProperty(document, 'getAnimations', { configurable: true, value: undefined });
    const stop = finishAnimationsOnShow();
    expect(() => setHidden(false)).not.toThrow();
    stop();
  });
});

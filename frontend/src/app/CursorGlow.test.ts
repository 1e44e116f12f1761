import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CursorGlow, GLOW_CENTRE, glowStep, pointerTarget } from './CursorGlow';

describe('glow maths', () => {
  it('eases 12 % of the remaining distance per frame', () => {
    const { current } = glowStep({ x: 100, y: 0 }, { x: 50, y: 50 }, 0);
    expect(current.x).toBeCloseTo(56);
    expect(current.y).toBeCloseTo(44);
  });

  it('comes to rest at the centre once the target is the centre again', () => {
    let current = { x: 90, y: 10 };
    for (let i = 0; i < 200; i++) current = glowStep(GLOW_CENTRE, current, i / 60).current;
    expect(current.x).toBeCloseTo(50, 6);
    expect(current.y).toBeCloseTo(50, 6);
  });

  it('sets the seven properties, breathing and surging within bounds', () => {
    const t = 1.25;
    const { vars } = glowStep({ x: 100, y: 100 }, { x: 50, y: 50 }, t);
    const breathe = Math.sin(1.8 * t) * 0.05 + Math.sin(2.9 * t) * 0.03;
    expect(vars['--cursor-glow-x']).toBe('56%');
    expect(vars['--cursor-glow-scale']).toBe((1 + breathe + 0.12).toFixed(3)); // surge capped at 0.12
    expect(vars['--cursor-glow-strength']).toBe((0.38 + Math.sin(1.4 * t) * 0.08 + 0.12 * 0.25).toFixed(3));
    expect(vars['--cursor-glow-hue']).toBe(`${35 * t}deg`);
    expect(vars['--cursor-glow-x2']).toBe(`${56 + 2 * Math.sin(1.2 * t)}%`);
    expect(vars['--cursor-glow-y2']).toBe(`${56 + 2 * Math.cos(1.5 * t)}%`);
    expect(glowStep(GLOW_CENTRE, GLOW_CENTRE, 11).vars['--cursor-glow-hue']).toBe(`${385 % 360}deg`);
  });

  it.each([
    [{ left: 10, top: 20, width: 200, height: 100 }, 60, 45, { x: 25, y: 25 }],
    [{ left: 0, top: 0, width: 0, height: 100 }, 5, 5, null],
    [{ left: 0, top: 0, width: 100, height: 0 }, 5, 5, null],
  ])('pointer target in %j at (%d, %d)', (box, x, y, expected) => {
    expect(pointerTarget(box, x, y)).toEqual(expected);
  });
});

// Animation frames the test runs by hand, at the times it chooses.
function fakeFrames() {
  const pending = new Map<number, FrameRequestCallback>();
  let next = 1;
  let now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    pending.set(next, cb);
    return next++;
  });
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void pending.delete(id));
  return {
    pending: () => pending.size,
    /** Runs the pending frame 16 ms later; false when none was pending. */
    step(): boolean {
      const [id, cb] = pending.entries().next().value ?? [];
      if (!id || !cb) return false;
      pending.delete(id);
      now += 16;
      cb(now);
      return true;
    },
    /** Runs frames until none is requested any more; the number run. */
    settle(limit = 1000): number {
      let n = 0;
      while (n < limit && this.step()) n++;
      return n;
    },
    advance(ms: number) {
      now += ms;
    },
  };
}

function reducedMotion(initially: boolean) {
  let reduce = initially;
  const listeners = new Set<() => void>();
  window.matchMedia = vi.fn((media: string) => ({
    get matches() {
      return media === '(prefers-reduced-motion: reduce)' && reduce;
    },
    media,
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  })) as unknown as typeof window.matchMedia;
  return {
    set(value: boolean) {
      reduce = value;
      for (const cb of [...listeners]) cb();
    },
    listenerCount: () => listeners.size,
  };
}

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
}

function glowOn() {
  const el = document.createElement('div');
  vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 100, height: 100 } as DOMRect);
  const layer = el.appendChild(document.createElement('div'));
  const glow = new CursorGlow(el, layer);
  const prop = (name: string) => layer.style.getPropertyValue(`--cursor-glow-${name}`);
  const move = (x: number, y: number) => el.dispatchEvent(new MouseEvent('pointermove', { clientX: x, clientY: y }));
  return { el, glow, prop, move };
}

describe('CursorGlow on a container', () => {
  let motion: ReturnType<typeof reducedMotion>;
  beforeEach(() => {
    motion = reducedMotion(false);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    setHidden(false);
  });

  it('rests at the centre from the start and draws no frame until the pointer moves', () => {
    const frames = fakeFrames();
    const { glow, prop } = glowOn();
    glow.start();
    expect([prop('x'), prop('y'), prop('scale'), prop('strength'), prop('hue')]).toEqual(['50%', '50%', '1.000', '0.380', '0deg']);
    expect(frames.pending()).toBe(0);
    glow.stop();
  });

  it('sets its properties on the background layer only, never on the page above it', () => {
    const frames = fakeFrames();
    const { el, glow, prop, move } = glowOn();
    glow.start();
    move(100, 50);
    frames.step();
    expect(prop('x')).toBe('56%');
    expect(el.getAttribute('style')).toBeNull();
    glow.stop();
  });

  it('eases towards the pointer, then stops drawing once it has arrived', () => {
    const frames = fakeFrames();
    const { el, glow, prop, move } = glowOn();
    glow.start();
    move(100, 50);
    frames.step();
    expect(prop('x')).toBe('56%');
    expect(prop('y')).toBe('50%');
    const more = frames.settle();
    expect(more).toBeGreaterThan(20);
    expect(more).toBeLessThan(1000);
    expect([prop('x'), prop('y')]).toEqual(['100%', '50%']);
    expect(frames.pending()).toBe(0);

    // Leaving the window brings it back to the centre, and it rests there.
    el.dispatchEvent(new MouseEvent('pointerleave'));
    frames.step();
    expect(parseFloat(prop('x'))).toBeCloseTo(100 - 50 * 0.12);
    frames.settle();
    expect(prop('x')).toBe('50%');
    expect(frames.pending()).toBe(0);
    glow.stop();
  });

  it('keeps its clock still while resting, so breathing and hue resume without a jump', () => {
    const frames = fakeFrames();
    const { glow, prop, move } = glowOn();
    glow.start();
    move(80, 80);
    frames.settle();
    const frozen = [prop('hue'), prop('scale'), prop('strength')];
    frames.advance(60_000);
    move(80, 80.5);
    frames.step();
    expect(prop('hue')).toBe(frozen[0]);
    frames.step();
    expect(parseFloat(prop('hue'))).toBeCloseTo((parseFloat(frozen[0]) + 35 * 0.016) % 360, 6);
    glow.stop();
  });

  it('draws nothing while the page is hidden and carries on when it shows again', () => {
    const frames = fakeFrames();
    const { glow, prop, move } = glowOn();
    glow.start();
    move(100, 100);
    frames.step();
    setHidden(true);
    expect(frames.pending()).toBe(0);
    move(0, 0);
    expect(frames.pending()).toBe(0);
    setHidden(false);
    frames.settle();
    expect([prop('x'), prop('y')]).toEqual(['0%', '0%']);
    // Shown again at rest: nothing to draw.
    setHidden(true);
    setHidden(false);
    expect(frames.pending()).toBe(0);
    glow.stop();
  });

  it('stays at rest under the reduced-motion preference, and follows again when it is lifted', () => {
    motion = reducedMotion(true);
    const frames = fakeFrames();
    const { glow, prop, move } = glowOn();
    glow.start();
    move(100, 100);
    expect(frames.pending()).toBe(0);
    expect(prop('x')).toBe('50%');

    motion.set(false);
    frames.settle();
    expect(prop('x')).toBe('100%');
    move(0, 0);
    frames.step();
    motion.set(true);
    expect(frames.pending()).toBe(0);
    glow.stop();
  });

  it('lets go of its listeners and its pending frame when stopped', () => {
    const frames = fakeFrames();
    const { glow, move } = glowOn();
    glow.start();
    move(100, 100);
    expect(frames.pending()).toBe(1);
    glow.stop();
    expect(frames.pending()).toBe(0);
    expect(motion.listenerCount()).toBe(0);
    move(0, 0);
    setHidden(false);
    expect(frames.pending()).toBe(0);
  });
});

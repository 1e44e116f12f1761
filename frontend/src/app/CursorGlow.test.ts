import { afterEach, describe, expect, it, vi } from 'vitest';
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

describe('CursorGlow on a container', () => {
  afterEach(() => vi.restoreAllMocks());

  it('animates through custom properties until stopped', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const cancel = vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {});
    const el = document.createElement('div');
    vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 100, height: 100 } as DOMRect);
    const glow = new CursorGlow(el);
    glow.start();
    el.dispatchEvent(new MouseEvent('pointermove', { clientX: 100, clientY: 50 }));
    frames.shift()!(0);
    expect(el.style.getPropertyValue('--cursor-glow-x')).toBe('56%');
    expect(el.style.getPropertyValue('--cursor-glow-y')).toBe('50%');
    el.dispatchEvent(new MouseEvent('pointerleave'));
    frames.shift()!(0);
    expect(parseFloat(el.style.getPropertyValue('--cursor-glow-x'))).toBeCloseTo(56 - 6 * 0.12);
    glow.stop();
    expect(cancel).toHaveBeenCalled();
    frames.shift()?.(0);
    expect(frames).toHaveLength(0);
  });
});

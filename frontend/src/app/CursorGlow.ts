// The glow behind the page: eases towards the pointer, breathes and shifts its hue as it moves.
//
// Frames run only while the glow is on its way somewhere. Once it has reached the pointer (or the
// centre, after the pointer left) it freezes until the pointer moves again, and it never runs
// while the page is hidden or the desktop asks for reduced motion: without a GPU every frame is
// painted in software, so an idle panel must not draw at all.

export interface Point {
  x: number;
  y: number;
}

export const GLOW_CENTRE: Point = { x: 50, y: 50 };
const EASING = 0.12;
/** Closer than this to its target (in percent of the box) the glow counts as arrived. */
const REST_DISTANCE = 0.01;
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

/** The pointer position in percent of the box, or null for a box without area. */
export function pointerTarget(box: { left: number; top: number; width: number; height: number }, clientX: number, clientY: number): Point | null {
  if (!(box.width > 0 && box.height > 0)) {
    return null;
  }
  return { x: ((clientX - box.left) / box.width) * 100, y: ((clientY - box.top) / box.height) * 100 };
}

/** One animation frame: the new position and the custom properties to set, `t` in seconds. */
export function glowStep(target: Point, current: Point, t: number): { current: Point; vars: Record<string, string> } {
  const next = {
    x: current.x + (target.x - current.x) * EASING,
    y: current.y + (target.y - current.y) * EASING,
  };
  return { current: next, vars: glowVars(target, current, next, t) };
}

function glowVars(target: Point, previous: Point, current: Point, t: number): Record<string, string> {
  const breathe = Math.sin(1.8 * t) * 0.05 + Math.sin(2.9 * t) * 0.03;
  const speed = Math.hypot(current.x - previous.x, current.y - previous.y);
  const lag = Math.hypot(target.x - current.x, target.y - current.y);
  const surge = Math.min(speed * 0.15 + lag * 0.025, 0.12);
  const scale = 1 + breathe + surge;
  const strength = 0.38 + Math.sin(1.4 * t) * 0.08 + surge * 0.25;
  const hue = (35 * t) % 360;
  return {
    '--cursor-glow-x': `${current.x}%`,
    '--cursor-glow-y': `${current.y}%`,
    '--cursor-glow-scale': scale.toFixed(3),
    '--cursor-glow-strength': strength.toFixed(3),
    '--cursor-glow-hue': `${hue}deg`,
    '--cursor-glow-x2': `${current.x + 2 * Math.sin(1.2 * t)}%`,
    '--cursor-glow-y2': `${current.y + 2 * Math.cos(1.5 * t)}%`,
  };
}

/** Runs the glow on one container until `stop`. */
export class CursorGlow {
  private target: Point = { ...GLOW_CENTRE };
  private current: Point = { ...GLOW_CENTRE };
  /** Seconds the glow has been animated: its clock stands still while it rests, so it resumes without a jump. */
  private animated = 0;
  private lastFrameAt: number | null = null;
  private frame = 0;
  private running = false;
  private motionQuery: MediaQueryList | null = null;

  /**
   * Follows the pointer over `container` and sets its properties on `layer` alone: set on the
   * container they would be inherited by the whole page, restyling all of it on every frame.
   */
  constructor(
    private readonly container: HTMLElement,
    private readonly layer: HTMLElement = container,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.container.addEventListener('pointermove', this.onMove);
    this.container.addEventListener('pointerleave', this.onLeave);
    document.addEventListener('visibilitychange', this.onVisibility);
    this.motionQuery = typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION) : null;
    this.motionQuery?.addEventListener?.('change', this.onMotionPreference);
    // The resting glow, set at once so the first paint already has it.
    this.apply(this.current, this.current);
  }

  stop(): void {
    this.running = false;
    this.container.removeEventListener('pointermove', this.onMove);
    this.container.removeEventListener('pointerleave', this.onLeave);
    document.removeEventListener('visibilitychange', this.onVisibility);
    this.motionQuery?.removeEventListener?.('change', this.onMotionPreference);
    this.motionQuery = null;
    this.pause();
  }

  private get mayMove(): boolean {
    return this.running && !document.hidden && !this.motionQuery?.matches;
  }

  private get arrived(): boolean {
    return this.current.x === this.target.x && this.current.y === this.target.y;
  }

  private wake(): void {
    if (this.frame || !this.mayMove || this.arrived) return;
    this.lastFrameAt = null;
    this.frame = requestAnimationFrame(this.tick);
  }

  private pause(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  private readonly onMove = (event: PointerEvent) => {
    const target = pointerTarget(this.container.getBoundingClientRect(), event.clientX, event.clientY);
    if (!target) return;
    this.target = target;
    this.wake();
  };

  private readonly onLeave = () => {
    this.target = { ...GLOW_CENTRE };
    this.wake();
  };

  private readonly onVisibility = () => {
    if (document.hidden) this.pause();
    else this.wake();
  };

  private readonly onMotionPreference = () => {
    if (this.motionQuery?.matches) this.pause();
    else this.wake();
  };

  private readonly tick = () => {
    this.frame = 0;
    if (!this.mayMove) return;
    const now = performance.now();
    if (this.lastFrameAt !== null) this.animated += (now - this.lastFrameAt) / 1000;
    this.lastFrameAt = now;
    const previous = this.current;
    let { current } = glowStep(this.target, previous, this.animated);
    if (Math.hypot(this.target.x - current.x, this.target.y - current.y) < REST_DISTANCE) current = { ...this.target };
    this.current = current;
    this.apply(previous, current);
    if (!this.arrived) this.frame = requestAnimationFrame(this.tick);
  };

  private apply(previous: Point, current: Point): void {
    for (const [name, value] of Object.entries(glowVars(this.target, previous, current, this.animated))) {
      this.layer.style.setProperty(name, value);
    }
  }
}

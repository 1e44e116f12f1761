// The glow behind the page: eases towards the pointer, breathes and shifts its hue over time.

export interface Point {
  x: number;
  y: number;
}

export const GLOW_CENTRE: Point = { x: 50, y: 50 };
const EASING = 0.12;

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
  const breathe = Math.sin(1.8 * t) * 0.05 + Math.sin(2.9 * t) * 0.03;
  const speed = Math.hypot(next.x - current.x, next.y - current.y);
  const lag = Math.hypot(target.x - next.x, target.y - next.y);
  const surge = Math.min(speed * 0.15 + lag * 0.025, 0.12);
  const scale = 1 + breathe + surge;
  const strength = 0.38 + Math.sin(1.4 * t) * 0.08 + surge * 0.25;
  const hue = (35 * t) % 360;
  return {
    current: next,
    vars: {
      '--cursor-glow-x': `${next.x}%`,
      '--cursor-glow-y': `${next.y}%`,
      '--cursor-glow-scale': scale.toFixed(3),
      '--cursor-glow-strength': strength.toFixed(3),
      '--cursor-glow-hue': `${hue}deg`,
      '--cursor-glow-x2': `${next.x + 2 * Math.sin(1.2 * t)}%`,
      '--cursor-glow-y2': `${next.y + 2 * Math.cos(1.5 * t)}%`,
    },
  };
}

/** Runs the glow on one container until `stop`. */
export class CursorGlow {
  private target: Point = { ...GLOW_CENTRE };
  private current: Point = { ...GLOW_CENTRE };
  private readonly startedAt = performance.now();
  private frame = 0;
  private running = false;

  constructor(private readonly container: HTMLElement) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.container.addEventListener('pointermove', this.onMove);
    this.container.addEventListener('pointerleave', this.onLeave);
    this.frame = requestAnimationFrame(this.tick);
  }

  stop(): void {
    this.running = false;
    this.container.removeEventListener('pointermove', this.onMove);
    this.container.removeEventListener('pointerleave', this.onLeave);
    cancelAnimationFrame(this.frame);
  }

  private readonly onMove = (event: PointerEvent) => {
    const target = pointerTarget(this.container.getBoundingClientRect(), event.clientX, event.clientY);
    if (target) this.target = target;
  };

  private readonly onLeave = () => {
    this.target = { ...GLOW_CENTRE };
  };

  private readonly tick = () => {
    if (!this.running) return;
    const t = (performance.now() - this.startedAt) / 1000;
    const { current, vars } = glowStep(this.target, this.current, t);
    this.current = current;
    for (const [name, value] of Object.entries(vars)) {
      this.container.style.setProperty(name, value);
    }
    this.frame = requestAnimationFrame(this.tick);
  };
}

// The side rail's layout in local storage: collapsed flag, side and width.

/** The side of the window the chats rail stands on. */
export type RailSide = 'left' | 'right';

export const SIDEBAR_KEYS = {
  collapsed: 'wrenly_sidebar_collapsed',
  side: 'wrenly_sidebar_side',
  width: 'wrenly_sidebar_width',
} as const;

export const MIN_WIDTH = 160;
export const MAX_WIDTH = 420;
export const DEFAULT_WIDTH = 220;
export const COMPACT_WIDTH = 52;

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// A layout that cannot be stored still applies for this run.
function write(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (err) {
    console.error(`Could not store ${key}:`, err);
  }
}

export function clampWidth(px: number): number {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(px)));
}

export function readSidebarCollapsed(): boolean {
  return read(SIDEBAR_KEYS.collapsed) === 'true';
}

export function readSidebarSide(): RailSide {
  return read(SIDEBAR_KEYS.side) === 'right' ? 'right' : 'left';
}

export function readSidebarWidth(): number {
  const text = read(SIDEBAR_KEYS.width);
  const px = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(px) ? clampWidth(px) : DEFAULT_WIDTH;
}

export function writeSidebarCollapsed(collapsed: boolean): void {
  write(SIDEBAR_KEYS.collapsed, collapsed ? 'true' : 'false');
}

export function writeSidebarSide(side: RailSide): void {
  write(SIDEBAR_KEYS.side, side);
}

export function writeSidebarWidth(px: number): void {
  write(SIDEBAR_KEYS.width, String(px));
}

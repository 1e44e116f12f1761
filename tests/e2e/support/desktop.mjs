// The X desktop seen through its standard tools (xdotool sends real input through XTest):
// windows, their frames and mapping, the tray, and keys and clicks.
import { execFileSync, spawn } from 'node:child_process';
import { until } from './page.mjs';

export function x(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// The client area of a window and whether it is mapped and viewable.
export function geometry(id) {
  // Without a window id xwininfo would wait for a click.
  if (!/^\d+$/.test(String(id))) throw new Error(`no window id: ${id}`);
  const out = x('xwininfo', ['-id', String(id)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State: IsViewable/.test(out),
  };
}

// The outer frame the window manager puts around the window.
export function frame(id) {
  const g = geometry(id);
  const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(x('xprop', ['-id', String(id), '_NET_FRAME_EXTENTS']));
  const [left, right, top, bottom] = m ? m.slice(1).map(Number) : [0, 0, 0, 0];
  return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom };
}

export const viewable = (id) => geometry(id).viewable;
export const activeWindow = () => Number(x('xdotool', ['getactivewindow']).trim());
export const key = (combo) => x('xdotool', ['key', '--clearmodifiers', combo]);
export const clickAt = (px, py, button = 1) => x('xdotool', ['mousemove', String(px), String(py), 'click', String(button)]);

// The window "main" and the tray icon of any of the given processes.
export function programWindows(pids) {
  const out = {};
  for (const pid of pids) {
    for (const id of x('xdotool', ['search', '--all', '--pid', String(pid), '--name', 'Wrenly']).split('\n').filter(Boolean)) {
      const name = x('xdotool', ['getwindowname', id]).trim();
      if (name === 'Wrenly' && /_NET_WM_WINDOW_TYPE_NORMAL/.test(x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'])))
        out.main = Number(id);
      else if (name.startsWith('Wrenly \u2014 ')) out.icon = Number(id);
    }
  }
  return out;
}

// trayer as the XEmbed system tray along the top edge, right-aligned.
export async function startTray() {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32'], {
    stdio: 'ignore',
  });
  await until('the tray', () => /"panel": \("panel" "trayer"\)/.test(x('xwininfo', ['-root', '-tree'])));
  return {
    stop: () => {
      if (tray.exitCode !== null || tray.signalCode !== null) return Promise.resolve();
      tray.kill('SIGTERM');
      return new Promise((r) => tray.once('exit', r));
    },
  };
}


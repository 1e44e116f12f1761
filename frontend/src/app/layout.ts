import type { PlatformInfo, WindowMode } from './windowShell';

/** The classes of the root container in the full view, for a window mode and platform. */
export function layoutClasses(mode: WindowMode, info: PlatformInfo | null): string {
  const classes = [
    'app-container',
    'framed',
    `mode-${mode}`,
    'titlebar-integrated',
    `platform-${info?.os ?? 'unknown'}`,
    mode === 'panel' ? 'view-compact' : 'view-expanded',
  ];
  if (mode === 'windowed' || mode === 'fullscreen') {
    classes.push('native-menu-chrome');
  }
  if (info?.hideInAppTitlebarWhenWindowed === true && mode === 'windowed') {
    classes.push('hide-integrated-titlebar');
  }
  return classes.join(' ');
}

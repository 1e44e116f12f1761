import { useCallback, useEffect, useState } from 'react';
import { getThemeMode, setThemeMode, type ThemeMode } from './PreferenceStore';

export type ResolvedTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** "light" and "dark" stand; anything else follows the desktop's colour scheme right now. */
export function resolveTheme(mode: string): ResolvedTheme {
  if (mode === 'light' || mode === 'dark') {
    return mode;
  }
  return darkQuery()?.matches ? 'dark' : 'light';
}

export function applyTheme(theme: ResolvedTheme): void {
  document.documentElement.setAttribute('data-theme', theme);
}

export function nextThemeMode(mode: ThemeMode): ThemeMode {
  if (mode === 'light') return 'dark';
  if (mode === 'dark') return 'system';
  return 'light';
}

export interface ThemeState {
  themeMode: ThemeMode;
  resolved: ResolvedTheme;
  cycleTheme: () => void;
}

/** Keeps `data-theme` on the document element in step with the stored theme mode. */
export function useThemeController(): ThemeState {
  const [themeMode, setMode] = useState<ThemeMode>(getThemeMode);
  const [resolved, setResolved] = useState<ResolvedTheme>(() => resolveTheme(themeMode));

  useEffect(() => {
    const show = () => {
      const theme = resolveTheme(themeMode);
      setResolved(theme);
      applyTheme(theme);
    };
    show();
    try {
      setThemeMode(themeMode);
    } catch (err) {
      // The theme still applies for this run; only remembering it failed.
      console.error('Could not store the theme mode:', err);
    }
    if (themeMode !== 'system') {
      return;
    }
    const query = darkQuery();
    if (!query || typeof query.addEventListener !== 'function') {
      return;
    }
    query.addEventListener('change', show);
    return () => query.removeEventListener('change', show);
  }, [themeMode]);

  const cycleTheme = useCallback(() => setMode(nextThemeMode), []);
  return { themeMode, resolved, cycleTheme };
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { fakeColourScheme } from './testing';
import { resolveTheme, useThemeController } from './ThemeController';

function Probe() {
  const { themeMode, resolved, cycleTheme } = useThemeController();
  return (
    <button type="button" onClick={cycleTheme}>
      {themeMode}/{resolved}
    </button>
  );
}

const attr = () => document.documentElement.getAttribute('data-theme');

describe('resolveTheme', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['Dark', true, 'dark'],
    ['', false, 'light'],
  ])('%j on a desktop preferring dark=%s is %s', (mode, prefersDark, expected) => {
    fakeColourScheme(prefersDark);
    expect(resolveTheme(mode)).toBe(expected);
  });
});

describe('ThemeController', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('stores "system" over an unknown mode and follows the desktop', () => {
    localStorage.setItem('wrenly_theme', 'purple');
    fakeColourScheme(true);
    render(<Probe />);
    expect(localStorage.getItem('wrenly_theme')).toBe('system');
    expect(attr()).toBe('dark');
    expect(screen.getByRole('button').textContent).toBe('system/dark');
  });

  it('cycles light, dark, system, light and stores each step', () => {
    localStorage.setItem('wrenly_theme', 'light');
    fakeColourScheme(true);
    render(<Probe />);
    const seen = [[screen.getByRole('button').textContent, localStorage.getItem('wrenly_theme'), attr()]];
    for (let i = 0; i < 3; i++) {
      act(() => screen.getByRole('button').click());
      seen.push([screen.getByRole('button').textContent, localStorage.getItem('wrenly_theme'), attr()]);
    }
    expect(seen).toEqual([
      ['light/light', 'light', 'light'],
      ['dark/dark', 'dark', 'dark'],
      ['system/dark', 'system', 'dark'],
      ['light/light', 'light', 'light'],
    ]);
  });

  it('follows a desktop switch only in system mode', () => {
    localStorage.setItem('wrenly_theme', 'system');
    const desktop = fakeColourScheme(false);
    render(<Probe />);
    expect(attr()).toBe('light');
    act(() => desktop.set(true));
    expect(attr()).toBe('dark');
    expect(screen.getByRole('button').textContent).toBe('system/dark');

    act(() => screen.getByRole('button').click()); // system -> light
    expect(desktop.listenerCount()).toBe(0);
    act(() => desktop.set(false));
    act(() => desktop.set(true));
    expect(attr()).toBe('light');
  });

  it('keeps the page when storing the mode throws', () => {
    fakeColourScheme(false);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Probe />);
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe('light/light');
    expect(attr()).toBe('light');
    expect(errors).toHaveBeenCalled();
  });
});

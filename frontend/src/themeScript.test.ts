import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import startPage from '../index.html?raw';

// The classic (attribute-less) script of the start page, which sets the theme before first paint.
function themeScript(): string {
  const doc = new DOMParser().parseFromString(startPage, 'text/html');
  const inline = [...doc.querySelectorAll('script')].filter((s) => !s.hasAttribute('src'));
  expect(inline).toHaveLength(1);
  return inline[0].textContent ?? '';
}

function stubDesktop(prefersDark: boolean) {
  window.matchMedia = vi.fn((query: string) => ({
    matches: prefersDark && query === '(prefers-color-scheme: dark)',
    media: query,
    onchange: null,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  }));
}

function runThemeScript() {
  new Function(themeScript())();
  return document.documentElement.getAttribute('data-theme');
}

describe('start page theme script', () => {
  beforeEach(() => {
    document.documentElement.removeAttribute('data-theme');
    localStorage.clear();
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('comes before the page script in the start page', () => {
    const scripts = new DOMParser().parseFromString(startPage, 'text/html').querySelectorAll('script');
    expect(scripts[0].hasAttribute('src')).toBe(false);
    expect(scripts[1].getAttribute('type')).toBe('module');
  });

  it.each([
    ['light', true, 'light'],
    ['light', false, 'light'],
    ['dark', true, 'dark'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    [null, true, 'dark'],
    [null, false, 'light'],
    ['', true, 'dark'],
    ['Dark', false, 'light'],
    ['purple', true, 'dark'],
  ])('stored %j on a desktop preferring dark=%s gives %s', (stored, prefersDark, theme) => {
    if (stored !== null) localStorage.setItem('wrenly_theme', stored);
    stubDesktop(prefersDark);
    expect(runThemeScript()).toBe(theme);
  });

  it.each([true, false])('still sets a theme when storage throws (desktop dark=%s)', (prefersDark) => {
    stubDesktop(prefersDark);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(runThemeScript()).toBe(prefersDark ? 'dark' : 'light');
  });

  it('still sets a theme when storage itself cannot be reached', () => {
    stubDesktop(true);
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(runThemeScript()).toBe('dark');
  });
});

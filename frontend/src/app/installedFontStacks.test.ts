import { afterEach, describe, expect, it } from 'vitest';
import { installedStack, narrowFontStacks, splitFontFamilies, type MeasureText } from './installedFontStacks';

// A system with these faces, each measuring its own width; a font the canvas cannot parse
// measures NaN. The engine draws with the first family of the font it has.
function systemWith(installed: Record<string, number>, unparsable: string[] = []): MeasureText {
  const generics: Record<string, number> = { monospace: 600, serif: 500, 'sans-serif': 550 };
  return (font) => {
    const list = font.replace(/^\d+px /, '');
    if (unparsable.some((f) => list.includes(f))) return Number.NaN;
    for (const family of splitFontFamilies(list)) {
      const name = family.replace(/^["']|["']$/g, '');
      const width = installed[name] ?? generics[name];
      if (width !== undefined) return width;
    }
    return 0;
  };
}

const UI_STACK = '"Google Sans Flex", Roboto, -apple-system, BlinkMacSystemFont, sans-serif';

describe('splitFontFamilies', () => {
  it.each([
    [UI_STACK, ['"Google Sans Flex"', 'Roboto', '-apple-system', 'BlinkMacSystemFont', 'sans-serif']],
    ["'A, B' ,  C,", ["'A, B'", 'C']],
    ['monospace', ['monospace']],
  ])('splits %s', (value, families) => {
    expect(splitFontFamilies(value)).toEqual(families);
  });
});

describe('installedStack', () => {
  it.each([
    ['none of the named families', {}, [], 'sans-serif'],
    ['Roboto', { Roboto: 540 }, [], 'Roboto, sans-serif'],
    ['both named families', { 'Google Sans Flex': 530, Roboto: 540 }, [], '"Google Sans Flex", Roboto, sans-serif'],
    // A face as wide as one fallback is still told apart by the other.
    ['a face as wide as monospace', { Roboto: 600 }, [], 'Roboto, sans-serif'],
    ['a family the canvas cannot parse', {}, ['-apple-system'], '-apple-system, sans-serif'],
  ])('keeps the generic family and only what is installed: %s', (_name, installed, unparsable, expected) => {
    expect(installedStack(UI_STACK, systemWith(installed, unparsable))).toBe(expected);
  });

  it('keeps a stack of missing families only as it is, never an empty one', () => {
    expect(installedStack('Nowhere, "Not Here"', systemWith({}))).toBe('Nowhere, "Not Here"');
  });
});

describe('narrowFontStacks', () => {
  const root = document.documentElement;
  afterEach(() => root.removeAttribute('style'));

  it('narrows the stacks on the root element, and leaves them when text cannot be measured', () => {
    root.style.setProperty('--font-ui', UI_STACK);
    root.style.setProperty('--font-mono', 'ui-monospace, monospace');
    narrowFontStacks(document, null);
    expect(root.style.getPropertyValue('--font-ui')).toBe(UI_STACK);

    narrowFontStacks(document, systemWith({ Roboto: 540 }));
    expect(root.style.getPropertyValue('--font-ui')).toBe('Roboto, sans-serif');
    expect(root.style.getPropertyValue('--font-mono')).toBe('monospace');
  });
});

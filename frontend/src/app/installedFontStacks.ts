// The font stacks name families that are missing on most desktops. The engine asks the system's
// font matcher for every missing family again for each size and weight the page lays out, and on
// the first layout of the chat view that costs tens of milliseconds. Only a family the system has
// can draw a glyph, so a stack without the missing ones draws exactly the same text: each stack is
// narrowed once at start-up, probing every family with one measurement.

const GENERIC_FAMILIES = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'math',
  'emoji',
  'fangsong',
]);

/** The custom properties holding the page's font stacks. */
export const FONT_STACK_PROPERTIES = ['--font-ui', '--font-mono'] as const;

/** The width of `text` drawn in the CSS font `font`. */
export type MeasureText = (font: string, text: string) => number;

/** The families of a `font-family` value, each as written (quotes kept), in order. */
export function splitFontFamilies(value: string): string[] {
  const families: string[] = [];
  let current = '';
  let quote: string | null = null;
  for (const ch of value) {
    if (quote !== null) {
      current += ch;
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      current += ch;
      quote = ch;
    } else if (ch === ',') {
      families.push(current.trim());
      current = '';
    } else {
      current += ch;
    }
  }
  families.push(current.trim());
  return families.filter((f) => f !== '');
}

// Wide and narrow letters, so that two different faces hardly ever measure the same.
const PROBE_TEXT = 'mmmmmmmmmmwwwwlllliiiiWWMM@#0123';
const PROBE_SIZE = '72px';

/**
 * True when the system has `family`: with a missing family the engine draws with the fallback
 * after it, so the text measures as the fallback alone, whichever fallback follows.
 */
export function hasFamily(family: string, measure: MeasureText): boolean {
  for (const fallback of ['monospace', 'serif']) {
    const alone = measure(`${PROBE_SIZE} ${fallback}`, PROBE_TEXT);
    const withFamily = measure(`${PROBE_SIZE} ${family}, ${fallback}`, PROBE_TEXT);
    if (withFamily !== alone) return true;
  }
  return false;
}

/** `stack` without the families the system lacks; generic families always stay. */
export function installedStack(stack: string, measure: MeasureText): string {
  const families = splitFontFamilies(stack);
  const kept = families.filter((f) => GENERIC_FAMILIES.has(f.toLowerCase()) || hasFamily(f, measure));
  return kept.length > 0 ? kept.join(', ') : stack;
}

function canvasMeasure(doc: Document): MeasureText | null {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = doc.createElement('canvas').getContext('2d');
  } catch {
    return null;
  }
  if (!context) return null;
  const ctx = context;
  return (font, text) => {
    // A font the canvas cannot parse leaves the previous one: measure nothing rather than that.
    ctx.font = '1px serif';
    const unset = ctx.font;
    ctx.font = font;
    if (ctx.font === unset) return Number.NaN;
    return ctx.measureText(text).width;
  };
}

/**
 * Sets each font stack property on the root element to the stack without missing families.
 * Leaves the style sheet's stacks in place where text cannot be measured.
 */
export function narrowFontStacks(doc: Document = document, measureWith: MeasureText | null = canvasMeasure(doc)): void {
  if (!measureWith) return;
  // The fallbacks alone are measured once for all families.
  const widths = new Map<string, number>();
  const measure: MeasureText = (font, text) => {
    const key = font + '\n' + text;
    let width = widths.get(key);
    if (width === undefined) {
      width = measureWith(font, text);
      widths.set(key, width);
    }
    return width;
  };
  const root = doc.documentElement;
  const style = getComputedStyle(root);
  for (const property of FONT_STACK_PROPERTIES) {
    const stack = style.getPropertyValue(property).trim();
    if (stack === '') continue;
    const narrowed = installedStack(stack, measure);
    if (narrowed !== stack) root.style.setProperty(property, narrowed);
  }
}

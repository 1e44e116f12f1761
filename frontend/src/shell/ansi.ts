// Terminal text helpers shared by the shell views.

const ESC = '\x1b';

/** Index just past the escape sequence that starts at `i`: ESC '[' through the next ASCII letter, else ESC and one character. */
export function skipEscape(text: string, i: number): number {
  if (text[i + 1] !== '[') return Math.min(i + 2, text.length);
  let j = i + 2;
  while (j < text.length) {
    const c = text.charCodeAt(j);
    j++;
    if ((c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)) break;
  }
  return j;
}

/** The text without terminal escape sequences. */
export function stripEscapes(text: string): string {
  if (!text.includes(ESC)) return text;
  let out = '';
  let i = 0;
  while (i < text.length) {
    const next = text.indexOf(ESC, i);
    if (next < 0) {
      out += text.slice(i);
      break;
    }
    out += text.slice(i, next);
    i = skipEscape(text, next);
  }
  return out;
}

/** The last `max` UTF-16 units of a text or a little less, never starting inside a surrogate pair. */
export function tailOf(text: string, max: number): string {
  if (text.length <= max) return text;
  let start = text.length - max;
  const c = text.charCodeAt(start);
  if (c >= 0xdc00 && c <= 0xdfff) start++;
  return text.slice(start);
}

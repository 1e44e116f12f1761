// The "thinking" line shown while a command runs, from its live output and progress events.

const SHOWN_LINES = 12;
const SHOWN_CHARS = 500;
// Longest tail kept: it holds the last characters shown unless it is almost all blank.
const MAX_KEPT = 256 * 1024;

export interface ShellRunProgressEvent {
  command?: string | null;
  phase?: string | null;
  exit_code?: number | null;
  message?: string | null;
}

/** The last `count` code points of a text; never cuts a surrogate pair. */
export function lastCodePoints(text: string, count: number): string {
  const points = Array.from(text);
  return points.length <= count ? text : points.slice(points.length - count).join('');
}

/** The thinking text for the output seen so far, or null to keep the current one. */
export function thinkingFromOutput(buffer: string): string | null {
  const text = buffer.split(/\r?\n/).slice(-SHOWN_LINES).join('\n').trim();
  return text === '' ? null : lastCodePoints(text, SHOWN_CHARS);
}

/**
 * Appends a chunk and keeps only what `thinkingFromOutput` can still use: the last lines,
 * starting at a line start, so the result is the same as for the whole output.
 */
export function appendOutput(buffer: string, chunk: string): string {
  let text = buffer + chunk;
  let cut = text.length;
  for (let found = 0; found < SHOWN_LINES; found++) {
    cut = text.lastIndexOf('\n', cut - 1);
    if (cut < 0) break;
  }
  if (cut > 0) {
    text = text.slice(cut + 1);
  }
  if (text.length > MAX_KEPT) {
    let start = text.length - MAX_KEPT;
    const code = text.charCodeAt(start);
    if (code >= 0xdc00 && code <= 0xdfff) start++;
    text = text.slice(start);
  }
  return text;
}

/** The thinking text for a progress event, or null to keep the current one. */
export function thinkingFromProgress(event: ShellRunProgressEvent): string | null {
  const { phase, command, message } = event;
  if (phase === 'running' && typeof command === 'string' && command !== '') {
    return 'Running: ' + command;
  }
  if (typeof message === 'string' && message !== '') {
    return message;
  }
  if (phase === 'stalled') {
    return 'Stalled — waiting for terminal output…';
  }
  if (phase === 'timeout') {
    return 'Timed out — captured partial output.';
  }
  return null;
}

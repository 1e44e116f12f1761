// The shell session brackets every command with marker lines (start, working directory, exit),
// each carrying the run's nonce. "shell-output" carries them as they come; the user never sees
// them. This filter removes them from the live stream, together with the blank line printed just
// before a marker and the echo of the framing line, and passes everything else through as soon
// as it arrives.

import { skipEscape } from './ansi';

const MARKER_STEM = '__WRENLY_';
const MARKER_LINE = /^__WRENLY_(?:START|CWD|EXIT)__[0-9a-f]{16}/;
const ECHO_START = "printf '\\n%s%s\\n' '__WRENLY_START__'";
const ECHO_MARK = '__wrenly_ec=$?';
// A framing line is short; past this, a held line is ordinary output.
const LONGEST_HELD = 16384;

/** The first `limit` characters of a line, ignoring escape sequences and carriage returns. */
function visiblePrefix(line: string, limit: number): string {
  let out = '';
  let i = 0;
  while (i < line.length && out.length < limit) {
    const ch = line[i];
    if (ch === '\x1b') {
      i = skipEscape(line, i);
    } else if (ch === '\r' || ch === '\n') {
      i++;
    } else {
      out += ch;
      i++;
    }
  }
  return out;
}

const HOLD_LIMIT = Math.max(MARKER_STEM.length + 40, ECHO_START.length);

/** Whether a complete line belongs to the framing of a run. */
export function isFramingLine(line: string): boolean {
  if (!line.includes(MARKER_STEM)) return false;
  const start = visiblePrefix(line, HOLD_LIMIT);
  if (MARKER_LINE.test(start)) return true;
  return start.startsWith(ECHO_START) && line.includes(ECHO_MARK);
}

// Whether an unfinished line may still turn out to be a framing line.
function mayBeFraming(partial: string): boolean {
  const start = visiblePrefix(partial, HOLD_LIMIT);
  return (
    MARKER_STEM.startsWith(start) ||
    start.startsWith(MARKER_STEM) ||
    ECHO_START.startsWith(start) ||
    start.startsWith(ECHO_START)
  );
}

// The newline printed before each marker line, on a line of its own.
const isBlankLine = (line: string) => /^\r*\n$/.test(line);

/** A stream filter for one subscription: feed it each chunk, show what it returns. */
export class FramingFilter {
  // The unfinished last line, kept while it may be a framing line.
  private partial = '';
  // A blank line kept back until it is known whether a marker line follows it.
  private blank = '';
  // Visible text of the current line was already shown, so the line is output whatever follows.
  private midLine = false;

  push(chunk: string): string {
    const text = this.partial + chunk;
    this.partial = '';
    let out = '';
    let lineStart = 0;
    for (let nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', lineStart)) {
      const line = text.slice(lineStart, nl + 1);
      lineStart = nl + 1;
      if (this.midLine) {
        out += line;
        this.midLine = false;
      } else if (isFramingLine(line)) {
        this.blank = '';
      } else if (isBlankLine(line)) {
        out += this.blank;
        this.blank = line;
      } else {
        out += this.blank + line;
        this.blank = '';
      }
    }
    const rest = text.slice(lineStart);
    if (rest === '') return out;
    const visible = visiblePrefix(rest, 1) !== '';
    const held = visible ? rest.length < LONGEST_HELD && mayBeFraming(rest) : /^\r+$/.test(rest);
    if (!this.midLine && held) {
      this.partial = rest;
      return out;
    }
    out += this.blank + rest;
    this.blank = '';
    this.midLine ||= visible;
    return out;
  }
}

import { describe, expect, it } from 'vitest';
import { FramingFilter, isFramingLine } from './framingFilter';

const N = '0123456789abcdef';
// What the session's terminal carries for `echo hi` run in /tmp, as the shell prints it.
const run = (output: string, cwd = '/tmp', status = 0) =>
  `\r\n__WRENLY_START__${N}\r\n${output}\r\n__WRENLY_CWD__${N}${cwd}\r\n__WRENLY_EXIT__${N}${status}\r\n`;

function feed(chunks: string[]): string {
  const filter = new FramingFilter();
  return chunks.map((c) => filter.push(c)).join('');
}

describe('framing filter', () => {
  it.each([
    ['one line', run('hi\r\n'), 'hi\r\n'],
    ['output without a final newline', run('abc'), 'abc\r\n'],
    ['no output', run(''), ''],
    ['two runs in a row', run('a\r\n') + run('b\r\n', '/', 1), 'a\r\nb\r\n'],
    ['colours kept', run('\x1b[31mred\x1b[0m\r\n'), '\x1b[31mred\x1b[0m\r\n'],
    ['a marker inside a line', run('say __WRENLY_EXIT__0\r\n'), 'say __WRENLY_EXIT__0\r\n'],
    ['a marker without a nonce', run('__WRENLY_EXIT__0\r\n'), '__WRENLY_EXIT__0\r\n'],
    ['blank lines inside the output', run('a\r\n\r\n\r\nb\r\n'), 'a\r\n\r\n\r\nb\r\n'],
  ])('shows only the command output: %s', (_name, stream, shown) => {
    expect(feed([stream])).toBe(shown);
  });

  it('gives the same text however the stream is cut into chunks', () => {
    const stream = run('first\r\n__init__ done\r\n') + run('second');
    const whole = feed([stream]);
    expect(whole).toBe('first\r\n__init__ done\r\nsecond\r\n');
    for (let cut = 1; cut < stream.length; cut++) {
      expect(feed([stream.slice(0, cut), stream.slice(cut)])).toBe(whole);
    }
    expect(feed([...stream])).toBe(whole);
  });

  it('passes a prompt without a newline through at once', () => {
    const filter = new FramingFilter();
    filter.push(`\r\n__WRENLY_START__${N}\r\n`);
    expect(filter.push('[sudo] password for u: ')).toBe('[sudo] password for u: ');
  });

  it('hides the echo of the framing line', () => {
    const echo = `printf '\\n%s%s\\n' '__WRENLY_START__' '${N}'; cd '/tmp' 2>/dev/null || true; eval 'ls'; __wrenly_ec=$?; printf '\\n%s%s' '__WRENLY_CWD__' '${N}'; pwd\r\n`;
    expect(isFramingLine(echo)).toBe(true);
    expect(feed([echo + run('x\r\n')])).toBe('x\r\n');
    expect(feed(["printf '%s\\n' hello\r\n"])).toBe("printf '%s\\n' hello\r\n");
  });

  it('does not hold back a long line that only starts like a marker', () => {
    const filter = new FramingFilter();
    const long = '__WRENLY_' + 'x'.repeat(20000);
    expect(filter.push(long)).toBe(long);
  });

  it('keeps up with an escape flood without newlines', () => {
    const flood = '\x1b[2K\x1b[1G'.repeat(200000);
    const filter = new FramingFilter();
    let shown = 0;
    for (let i = 0; i < flood.length; i += 4096) shown += filter.push(flood.slice(i, i + 4096)).length;
    shown += filter.push('\r\nnext\r\n').length;
    expect(shown).toBe(flood.length + 8);
  });
});

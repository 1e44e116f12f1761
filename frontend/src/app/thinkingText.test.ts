import { describe, expect, it } from 'vitest';
import { appendOutput, lastCodePoints, thinkingFromOutput, thinkingFromProgress } from './thinkingText';

const lines = (n: number, sep = '\n') => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join(sep);

describe('thinking text from shell output', () => {
  it.each<[string, string, string | null]>([
    ['forty lines: the last twelve', lines(40), lines(40).split('\n').slice(28).join('\n')],
    ['CRLF line ends', lines(15, '\r\n') + '\r\n', lines(15).split('\n').slice(4).join('\n')],
    ['one line of 800 characters: its last 500', 'x'.repeat(300) + 'y'.repeat(500), 'y'.repeat(500)],
    ['only blank lines: keep the current text', '\n  \n\r\n\t\n', null],
    ['blanks around the text are trimmed', '\n\n  ready  \n\n', 'ready'],
    ['nothing yet', '', null],
  ])('%s', (_name, buffer, expected) => {
    expect(thinkingFromOutput(buffer)).toBe(expected);
  });

  it('never cuts an emoji in half at the 500 limit', () => {
    const text = '🍄' + 'a'.repeat(499);
    expect(thinkingFromOutput('x' + text)).toBe(text);
    expect(lastCodePoints('🍄🍄🍄', 2)).toBe('🍄🍄');
  });

  it('keeps a tail that gives the same text as the whole output', () => {
    const chunks = ['start\r', '\nline ', 'two\n', lines(30, '\r\n'), '\r\n\r\n', 'tail with no end', ' and more'];
    let whole = '';
    let kept = '';
    for (const chunk of chunks) {
      whole += chunk;
      kept = appendOutput(kept, chunk);
      expect(thinkingFromOutput(kept)).toBe(thinkingFromOutput(whole));
    }
    expect(kept.length).toBeLessThan(whole.length);
    expect(kept.split('\n')).toHaveLength(12);
  });

  it('bounds a single endless line without splitting a surrogate pair', () => {
    let kept = '';
    for (let i = 0; i < 40; i++) kept = appendOutput(kept, '🍄'.repeat(10_000));
    expect(kept.length).toBeLessThanOrEqual(256 * 1024);
    expect(kept.codePointAt(0)).toBe(0x1f344);
    expect(thinkingFromOutput(kept)).toBe('🍄'.repeat(500));
  });
});

describe('thinking text from progress', () => {
  it.each<[string, object, string | null]>([
    ['running with a command', { phase: 'running', command: 'ls -la', message: 'ignored' }, 'Running: ls -la'],
    ['running without a command but a message', { phase: 'running', command: '', message: 'Starting' }, 'Starting'],
    ['stalled without a message', { phase: 'stalled', command: 'sleep 9', message: null }, 'Stalled — waiting for terminal output…'],
    ['stalled with a message', { phase: 'stalled', message: 'No output for 5 s' }, 'No output for 5 s'],
    ['timeout', { phase: 'timeout', command: 'yes' }, 'Timed out — captured partial output.'],
    ['completed with a message', { phase: 'completed', command: 'ls', message: 'Exit 0' }, 'Exit 0'],
    ['completed without a message', { phase: 'completed', command: 'ls', message: '' }, null],
    ['an empty event', {}, null],
  ])('%s', (_name, event, expected) => {
    expect(thinkingFromProgress(event)).toBe(expected);
  });
});

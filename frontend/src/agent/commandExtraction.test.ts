import { describe, expect, it } from 'vitest';
import {
  detectDirectCommand,
  extractEnglishIntents,
  extractRunCommands,
  isRunnableCommand,
  looksLikeProse,
  looksLikeRunRequest,
  stripRunCommands,
  tagBodyToCommand,
  TERMINAL_RULES_PROMPT,
} from './commandExtraction';

const tag = (body: string) => `<wrenly-run>${body}</wrenly-run>`;

describe('the command test', () => {
  const named = (rows: Array<[string, boolean]>) =>
    rows.map(([text, expected]) => {
      const chars = Array.from(text);
      const name = chars.length > 40 ? `${JSON.stringify(chars.slice(0, 6).join(''))}… (${chars.length} characters)` : JSON.stringify(text);
      return [name, expected, text] as const;
    });

  it.each(
    named([
      ['ls -la', true],
      ['command -v brew', true],
      ['hello', true],
      ['git status', true],
      ['cd /tmp\nls', true],
      ['', false],
      ['   ', false],
      ['ls ' + 'a'.repeat(1997), true],
      ['ls ' + 'a'.repeat(1998), false],
      // 2000 characters in all, each emoji two UTF-16 units.
      ['ls ' + '😀'.repeat(1997), true],
      ['ls\n\nls', false],
      ['echo __wrenly_marker', false],
      ['echo __WRENLY_EXIT__', false],
      ["printf '%s' x", false],
      ['ls 2>/dev/null || true; ', false],
      ['show me my files', false],
      ['check if brew is installed', false],
      ['please ls', false],
      ['try it', false],
      ['list all my files', false],
      ['list all my-files here', true],
      ['(ls)', false],
      ['x'.repeat(129) + ' y', false],
    ]),
  )('%s is runnable: %s', (_name, expected, text) => {
    expect(isRunnableCommand(text)).toBe(expected);
  });

  it.each([
    ['check if brew is installed', true],
    ['make sure', true],
    ['ls', false],
    ['find . -name x', false],
    ['find out', true],
    ['show me my files', true],
    ['show me my files | less', false],
  ])('%j looks like prose: %s', (text, expected) => {
    expect(looksLikeProse(text)).toBe(expected);
  });
});

describe('user messages', () => {
  it.each([
    ['$ ls -la', 'ls -la'],
    ['run ls -la', 'ls -la'],
    ['Run `ls -la`', 'ls -la'],
    ["'ls'", null],
    ['ls', 'ls'],
    ['hello', 'hello'],
    ['git log --oneline', 'git log --oneline'],
    ['$ please list my files', null],
    ['show me my files', null],
    ['what is the weather?', null],
    ['ls; rm (x)', null],
  ])('%j is the direct command %j', (message, expected) => {
    expect(detectDirectCommand(message)).toBe(expected);
  });

  it.each([
    ['please install wget', true],
    ['can you run it', true],
    ['npm   install', true],
    ['$ ls', true],
    ['check if it works', true],
    ['rerun', false],
    ['what is new', false],
    ['', false],
  ])('%j asks to run something: %s', (message, expected) => {
    expect(looksLikeRunRequest(message)).toBe(expected);
  });
});

describe('local replies', () => {
  it('a reply of one tag is one command and no prose', () => {
    const reply = tag('command -v brew');
    expect(extractRunCommands(reply, false)).toEqual(['command -v brew']);
    expect(extractEnglishIntents(reply)).toEqual([]);
    expect(stripRunCommands(reply)).toBe('');
  });

  it.each([
    ['lines joined', 'cd /tmp\r\nls\n', 'cd /tmp && ls'],
    ['comment dropped', '# list\nls -la', 'ls -la'],
    ['only comments', '# nothing', null],
    ['English', 'check if brew is installed', null],
  ])('a tag body, %s', (_name, body, expected) => {
    expect(tagBodyToCommand(body)).toBe(expected);
  });

  it('takes tags case-insensitively, once each, at most five', () => {
    const bodies = ['ls', 'pwd', 'ls', 'whoami', 'date', 'uname -a', 'id', 'uptime'];
    const reply = bodies.map((b, i) => (i === 1 ? `<WRENLY-RUN>${b}</Wrenly-Run>` : tag(b))).join(' and ');
    expect(extractRunCommands(reply, false)).toEqual(['ls', 'pwd', 'whoami', 'date', 'uname -a']);
  });

  it.each([
    ['no run request and no tag', 'Here:\n```bash\nls -la\n```', false, []],
    ['a run request', 'Here:\n```bash\nls -la\n```', true, ['ls -la']],
    ['a tag before it', tag('pwd') + '\n```sh  \nls\n```', false, ['pwd', 'ls']],
    ['another fence word', '```text\nls\n```', true, []],
    ['no fence word', '```\nls\n```', true, []],
    ['text after the fence word', '```bash run\nls\n```', true, []],
  ])('a shell fence with %s', (_name, reply, runRequested, expected) => {
    expect(extractRunCommands(reply, runRequested)).toEqual(expected);
  });

  it('strips tags and shell fences, keeps other fences, and closes up blank lines', () => {
    const reply = `Intro\n${tag('ls')}\n\n\n\nMiddle\n\`\`\`bash\nrm -rf x\n\`\`\`\n\`\`\`text\nkeep me\n\`\`\`\n`;
    expect(stripRunCommands(reply)).toBe('Intro\n\nMiddle\n\n```text\nkeep me\n```');
  });

  it('English tag bodies are intents; a body with a blank line runs as one command, not also as an intent', () => {
    const reply = [tag('check if brew is installed'), tag('cd /tmp\n\nls'), tag('  '), tag('ls')].join('\n');
    expect(extractEnglishIntents(reply)).toEqual(['check if brew is installed']);
    expect(extractRunCommands(reply, false)).toEqual(['cd /tmp && ls', 'ls']);
  });

  it.each([
    ['too long', 'a'.repeat(2001)],
    ['a marker', 'echo __wrenly'],
    ['the framing tail', 'ls 2>/dev/null || true;'],
  ])('a tag body with %s is no command', (_name, body) => {
    expect(extractRunCommands(tag(body), true)).toEqual([]);
  });

  it('a reply of megabytes with unclosed tags is read in one pass', () => {
    const reply = '<wrenly-run>ls '.repeat(300_000) + '```bash\n' + 'x '.repeat(1_000_000);
    expect(extractRunCommands(reply, true)).toEqual([]);
    expect(extractEnglishIntents(reply)).toEqual([]);
    expect(stripRunCommands(reply).length).toBe(reply.trim().length);
  });

  it('the terminal rules are twelve lines', () => {
    const lines = TERMINAL_RULES_PROMPT.split('\n');
    expect(lines).toHaveLength(12);
    expect(lines[0]).toBe('## Terminal execution (important)');
    expect(lines[11]).toBe('- Install package: <wrenly-run>brew install wget</wrenly-run>');
  });
});

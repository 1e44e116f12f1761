// Which texts are shell commands: the commands a local model marks with <wrenly-run>, the bare
// commands a user types, and the prose left to show. Nothing here fails; no match gives nothing.
//
// Replies may be megabytes long: tags and fences are found by forward scans (each opening tag
// looks for its own closing once), never by a pattern that can rescan the text per opening.

export const TERMINAL_RULES_PROMPT = [
  '## Terminal execution (important)',
  'You have a real shell on the user\'s machine via the app — not a simulated terminal.',
  'When you need to run a command:',
  '1. Put ONLY a valid one-line shell command inside: <wrenly-run>command -v brew</wrenly-run>',
  '2. NEVER put English inside the tag (wrong: <wrenly-run>check if brew is installed</wrenly-run>).',
  '3. Use concrete CLI: command -v brew, brew --version, brew install foo, npm install, cd path, etc.',
  '4. Do NOT use markdown code fences for commands you want executed.',
  '5. Do NOT claim success until the app returns state, exit_code, and terminal output.',
  '6. If state is stalled, the command may need a password — ask the user.',
  'Examples:',
  '- Check Homebrew: <wrenly-run>command -v brew</wrenly-run>',
  '- Install package: <wrenly-run>brew install wget</wrenly-run>',
].join('\n');

export const MAX_RUN_COMMANDS = 5;
const MAX_COMMAND_CHARS = 2000;

const RUN_TAG_OPEN = /<wrenly-run>/gi;
const RUN_TAG_CLOSE = /<\/wrenly-run>/gi;
const SHELL_FENCE_OPEN = /```(?:bash|sh|zsh|shell|console)\s*\n/gi;
const FENCE_MARK = '```';

const RUN_INTENT_PATTERN =
  /\b(?:run|execute|exec|install|uninstall|brew\s+install|npm\s+i|npm\s+install|pip\s+install|terminal|shell|command line|cli|check if|verify|homebrew)\b/i;
const BARE_COMMAND_PATTERN = /^(?:run\s+)?[`']?([A-Za-z0-9\s_./\\=\-|&><'"$]+)[`']?\s*$/i;
const INTERNAL_MARKER_PATTERN = /__wrenly|__WRENLY|printf\s+'%s|2>\/dev\/null\s*\|\|\s*true;\s*$/;
const FIRST_TOKEN_PATTERN = /^[A-Za-z0-9@$~./\\_-]{1,128}$/;

const PROSE_PHRASES = [
  'try to',
  'install it again',
  'please',
  'could you',
  'would you',
  'let me',
  'make sure',
  'check if',
  'is installed',
  'are installed',
  'not installed',
  'run the',
  'you can',
  'you should',
  'want to',
  'need to',
  'whether',
  'installed or not',
  'homebrew is',
  '__wrenly',
];
const LEADING_WORDS = new Set(['try', 'please', 'could', 'would', 'check', 'verify', 'see', 'find', 'tell', 'help', 'ensure', 'make']);
const SECOND_WORDS = new Set(['to', 'if', 'the', 'that', 'whether', 'out', 'it', 'me', 'sure']);
const SHELL_CHARACTERS = /[|&;$`<>=\\]/;
const LETTERS_ONLY = /^[A-Za-z]+$/;

interface Span {
  start: number;
  end: number;
  body: string;
}

/** The run tags of a reply in order: the shortest body between each opening and closing tag. */
function runTagSpans(text: string): Span[] {
  const spans: Span[] = [];
  const open = new RegExp(RUN_TAG_OPEN.source, 'gi');
  const close = new RegExp(RUN_TAG_CLOSE.source, 'gi');
  let from = 0;
  for (;;) {
    open.lastIndex = from;
    const opening = open.exec(text);
    if (!opening) break;
    const bodyStart = opening.index + opening[0].length;
    close.lastIndex = bodyStart;
    const closing = close.exec(text);
    // No closing tag after this opening means none after any later opening either.
    if (!closing) break;
    spans.push({ start: opening.index, end: closing.index + closing[0].length, body: text.slice(bodyStart, closing.index) });
    from = closing.index + closing[0].length;
  }
  return spans;
}

/** The shell fences of a text in order, with their bodies. */
function shellFenceSpans(text: string): Span[] {
  const spans: Span[] = [];
  const open = new RegExp(SHELL_FENCE_OPEN.source, 'gi');
  let from = 0;
  for (;;) {
    open.lastIndex = from;
    const opening = open.exec(text);
    if (!opening) break;
    const bodyStart = opening.index + opening[0].length;
    const closing = text.indexOf(FENCE_MARK, bodyStart);
    if (closing < 0) break;
    spans.push({ start: opening.index, end: closing + FENCE_MARK.length, body: text.slice(bodyStart, closing) });
    from = closing + FENCE_MARK.length;
  }
  return spans;
}

function withoutSpans(text: string, spans: Span[]): string {
  if (spans.length === 0) return text;
  let out = '';
  let at = 0;
  for (const span of spans) {
    out += text.slice(at, span.start);
    at = span.end;
  }
  return out + text.slice(at);
}

// Code points, not UTF-16 units; stops counting once past the limit.
function longerThan(text: string, limit: number): boolean {
  if (text.length <= limit) return false;
  let count = 0;
  for (const _ of text) {
    if (++count > limit) return true;
  }
  return false;
}

export function looksLikeProse(text: string): boolean {
  const lower = text.toLowerCase();
  if (PROSE_PHRASES.some((phrase) => lower.includes(phrase))) return true;
  const words = text.split(/\s+/).filter((w) => w !== '');
  if (words.length < 2) return false;
  if (LEADING_WORDS.has(words[0].toLowerCase()) && SECOND_WORDS.has(words[1].toLowerCase())) return true;
  return (
    words.length >= 4 &&
    !SHELL_CHARACTERS.test(text) &&
    !text.includes('/') &&
    !text.includes('-') &&
    words.filter((w) => LETTERS_ONLY.test(w)).length >= 4
  );
}

export function hasValidFirstToken(text: string): boolean {
  const first = text.trim().split(/\s+/)[0] ?? '';
  return FIRST_TOKEN_PATTERN.test(first);
}

export function isRunnableCommand(text: string): boolean {
  const command = text.trim();
  if (command === '' || longerThan(command, MAX_COMMAND_CHARS)) return false;
  if (command.includes('\n\n')) return false;
  if (INTERNAL_MARKER_PATTERN.test(command)) return false;
  if (looksLikeProse(command)) return false;
  return hasValidFirstToken(command);
}

export function looksLikeRunRequest(message: string): boolean {
  const text = message.trim();
  return text !== '' && (RUN_INTENT_PATTERN.test(text) || text.startsWith('$ '));
}

/** The command when the user's message is itself one, else null. */
export function detectDirectCommand(message: string): string | null {
  const text = message.trim();
  if (text.startsWith('$ ')) {
    const command = text.slice(2).trim();
    return isRunnableCommand(command) ? command : null;
  }
  const match = BARE_COMMAND_PATTERN.exec(text);
  if (!match || !isRunnableCommand(match[1])) return null;
  return match[1].trim();
}

/** A tag body's lines as one command, joined with " && "; comment and blank lines dropped. */
export function tagBodyToCommand(body: string): string | null {
  const lines = body
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#'));
  if (lines.length === 0) return null;
  const command = lines.join(' && ').trim();
  return isRunnableCommand(command) ? command : null;
}

/** Up to five distinct commands: the tagged ones, then shell fences when asked to run or tagged. */
export function extractRunCommands(reply: string, runRequested: boolean): string[] {
  const seen = new Set<string>();
  const commands: string[] = [];
  const keep = (command: string | null) => {
    if (command !== null && !seen.has(command)) {
      seen.add(command);
      commands.push(command);
    }
  };
  for (const tag of runTagSpans(reply)) keep(tagBodyToCommand(tag.body));
  if (runRequested || commands.length > 0) {
    for (const fence of shellFenceSpans(reply)) keep(tagBodyToCommand(fence.body));
  }
  return commands.slice(0, MAX_RUN_COMMANDS);
}

/**
 * Tag bodies written as English, for the planner. A body that already reads as a command is
 * not one of them, so no body is both run and planned.
 */
export function extractEnglishIntents(reply: string): string[] {
  const intents: string[] = [];
  for (const tag of runTagSpans(reply)) {
    const body = tag.body.trim();
    if (body !== '' && !isRunnableCommand(tag.body) && tagBodyToCommand(tag.body) === null) {
      intents.push(body);
    }
  }
  return intents;
}

/** The reply without its run tags and shell fences. */
export function stripRunCommands(reply: string): string {
  const withoutTags = withoutSpans(reply, runTagSpans(reply));
  const withoutFences = withoutSpans(withoutTags, shellFenceSpans(withoutTags));
  return withoutFences.trim().replace(/\n{3,}/g, '\n\n');
}

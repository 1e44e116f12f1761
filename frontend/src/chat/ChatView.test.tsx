import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { ChatView, type ChatViewProps } from './ChatView';
import { createDraft } from './draft';
import { MESSAGE_WINDOW, TEXT_PREVIEW_CHARS } from './MessageList';
import { pickSuggestions, SUGGESTION_PROMPTS } from './suggestions';
import { finalTranscript, type RecognitionResultEvent, type Recognizer } from './useDictation';
import type { ChatViewMessage } from './types';

// The terminal emulator needs a canvas and a real layout; the live view gets a recording stand-in.
vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('../shell/terminalFake')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('../shell/terminalFake')).FakeFitAddon }));

afterEach(() => {
  localStorage.clear();
  delete (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition;
  vi.restoreAllMocks();
});

const greeting: ChatViewMessage = { role: 'assistant', text: 'Hey — greeting' };

function props(overrides: Partial<ChatViewProps> = {}): ChatViewProps {
  return {
    messages: [greeting],
    activeSessionId: 'chat-1',
    showWelcome: false,
    isTrayCompact: false,
    isThinking: false,
    thinkingText: '',
    onStopThinking: vi.fn(),
    suggestionChips: ['Plan my next three steps', 'Debug why my script failed', 'Compare these two approaches'],
    onSuggestionClick: vi.fn(),
    draft: createDraft(),
    onSubmit: vi.fn((e) => e.preventDefault()),
    onDirectCommand: vi.fn(),
    pendingAttachments: [],
    onAddAttachments: vi.fn(),
    onRemoveAttachment: vi.fn(),
    apiType: 'cloud',
    llmAvailability: {
      cloudConfigured: true,
      localConfigured: true,
      cloudModels: [
        { value: 'deepseek-chat', label: 'DeepSeek Chat' },
        { value: 'deepseek-reasoner', label: 'DeepSeek Reasoner' },
      ],
      localModels: [{ value: 'llama3.2', label: 'llama3.2' }],
      cloudUsesCustomEndpoint: false,
    },
    headerModelValue: 'deepseek-chat',
    onProviderChange: vi.fn(),
    onModelChange: vi.fn(),
    activeApp: 'Terminal',
    activeTitle: 'bash',
    clipboardSnippet: 'echo hi',
    accessibilityGranted: true,
    onRequestPermissions: vi.fn(),
    ...overrides,
  };
}

const input = () => screen.getByRole('textbox', { name: 'Message Wrenly' }) as HTMLInputElement;
const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;

describe('the message list', () => {
  it('in the welcome state hides the greeting and offers the suggestions', () => {
    const p = props({ showWelcome: true });
    render(<ChatView {...p} />);
    expect(screen.getByRole('heading', { name: 'Welcome!' })).toBeTruthy();
    expect(screen.getByText('What adventure should we start?')).toBeTruthy();
    expect(screen.queryByText('Hey — greeting')).toBeNull();
    const chips = within(screen.getByRole('group', { name: 'Suggestions' })).getAllByRole('button');
    expect(chips.map((c) => c.textContent)).toEqual(p.suggestionChips);
    fireEvent.click(chips[1]);
    expect(p.onSuggestionClick).toHaveBeenCalledWith('Debug why my script failed');
    expect(p.onSubmit).not.toHaveBeenCalled();
  });

  it('marks each message with its role and header, and shows attachments as pills', () => {
    render(
      <ChatView
        {...props({
          messages: [
            greeting,
            {
              role: 'user',
              text: 'look',
              attachments: [
                { id: '0_1', name: 'cat.png', path: '/s/0_1_cat.png', mime: 'image/png', kind: 'image', sizeBytes: 1 },
                { id: '1_1', name: 'a.txt', path: '/s/1_1_a.txt', mime: 'text/plain', kind: 'text', sizeBytes: 1 },
              ],
            },
          ],
        })}
      />,
    );
    const blocks = document.querySelectorAll('.msg');
    expect([...blocks].map((b) => [b.getAttribute('data-role'), b.querySelector('.msg-header')?.textContent])).toEqual([
      ['assistant', 'Wrenly \u{1F344}'],
      ['user', 'You'],
    ]);
    const pills = [...document.querySelectorAll('.msg-attachment-pill')];
    expect(pills.map((p) => [p.textContent, p.getAttribute('title')])).toEqual([
      ['\u{1F5BC} cat.png', 'cat.png'],
      ['\u{1F4CE} a.txt', 'a.txt'],
    ]);
  });

  it.each<[string, ChatViewMessage, string]>([
    [
      'an error payload beside a command result shows the banner only',
      {
        role: 'assistant',
        text: 'x',
        commandExecuted: 'ls',
        commandResult: { success: false, stdout: '', stderr: '', status_code: null, state: 'failed' },
        errorPayload: { code: 'shell_execution', message: 'Shell died.' },
      },
      'banner',
    ],
    [
      'a command with its result shows the result block',
      { role: 'assistant', text: 'x', commandExecuted: 'ls', commandResult: { success: true, stdout: 'a.txt', stderr: '', status_code: null, state: 'completed' } },
      'result',
    ],
    ['a command without a result shows its text', { role: 'assistant', text: 'Command blocked by user', commandExecuted: 'rm -rf /' }, 'text'],
  ])('%s', (_name, message, body) => {
    render(<ChatView {...props({ messages: [greeting, message] })} />);
    const last = [...document.querySelectorAll('.msg')].at(-1)!;
    expect(last.querySelector('[role=alert]') !== null).toBe(body === 'banner');
    expect(last.querySelector('.shell-command-block') !== null).toBe(body === 'result');
    expect(last.querySelector('.msg-text') !== null).toBe(body === 'text');
  });

  it('shows model text with markup as text', () => {
    render(<ChatView {...props({ messages: [greeting, { role: 'assistant', text: '<img src=x onerror=alert(1)><script>x()</script>' }] })} />);
    expect(document.querySelector('.chat-messages img, .chat-messages script')).toBeNull();
    expect(screen.getByText('<img src=x onerror=alert(1)><script>x()</script>')).toBeTruthy();
  });

  it('keys blocks by chat and index', () => {
    const { rerender } = render(<ChatView {...props({ messages: [greeting, { role: 'user', text: 'q' }] })} />);
    const before = document.querySelectorAll('.msg')[1];
    rerender(<ChatView {...props({ messages: [greeting, { role: 'user', text: 'q' }], activeSessionId: 'chat-2' })} />);
    expect(document.querySelectorAll('.msg')[1]).not.toBe(before);
  });

  it('shows an opened chat in place and slides in only what arrives after', () => {
    const opened = [greeting, { role: 'user', text: 'q' } as ChatViewMessage];
    const { rerender } = render(<ChatView {...props({ messages: opened })} />);
    rerender(<ChatView {...props({ messages: [...opened, { role: 'assistant', text: 'a' }] })} />);
    const opening = () => [...document.querySelectorAll('.msg')].map((m) => m.classList.contains('msg-opened'));
    expect(opening()).toEqual([true, true, false]);
    rerender(<ChatView {...props({ messages: opened, activeSessionId: 'chat-2' })} />);
    expect(opening()).toEqual([true, true]);
  });

  it('opens a chat at its end at once and follows what arrives in it smoothly', () => {
    const scrolls = vi.fn();
    Element.prototype.scrollIntoView = scrolls;
    const chat = [greeting, { role: 'user', text: 'q' } as ChatViewMessage];
    const { rerender } = render(<ChatView {...props({ messages: chat })} />);
    scrolls.mockClear();
    rerender(<ChatView {...props({ messages: [...chat, { role: 'assistant', text: 'a' }] })} />);
    expect(scrolls.mock.calls).toEqual([[{ behavior: 'smooth', block: 'end' }]]);
    scrolls.mockClear();
    rerender(<ChatView {...props({ messages: chat, activeSessionId: 'chat-2' })} />);
    // At once before the first paint; the smooth scroll that follows then has nowhere to go.
    expect(scrolls.mock.calls[0]).toEqual([{ block: 'end' }]);
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it(`a chat of 5,000 messages shows its last ${MESSAGE_WINDOW} and offers the earlier ones`, () => {
    const many: ChatViewMessage[] = Array.from({ length: 5000 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `m${i}` }));
    render(<ChatView {...props({ messages: many })} />);
    expect(document.querySelectorAll('.msg')).toHaveLength(MESSAGE_WINDOW);
    expect(screen.getByText('m4999')).toBeTruthy();
    expect(screen.queryByText(`m${4999 - MESSAGE_WINDOW}`)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: `Show earlier messages (${5000 - MESSAGE_WINDOW})` }));
    expect(document.querySelectorAll('.msg')).toHaveLength(2 * MESSAGE_WINDOW);
  });

  it('a message of 1 MB shows its start and the whole text on request', () => {
    const huge = '\u{1F344}'.repeat(TEXT_PREVIEW_CHARS) + 'x'.repeat(1024 * 1024);
    render(<ChatView {...props({ messages: [greeting, { role: 'assistant', text: huge }] })} />);
    const text = () => [...document.querySelectorAll('.msg-text')].at(-1)!.firstChild!.textContent!;
    expect(text()).toBe('\u{1F344}'.repeat(TEXT_PREVIEW_CHARS));
    fireEvent.click(screen.getByRole('button', { name: 'Show the whole message' }));
    expect([...document.querySelectorAll('.msg-text')].at(-1)!.textContent).toBe(huge);
  });
});

describe('the thinking block', () => {
  it('exists while thinking, with the thinking text and a Stop button', () => {
    const p = props({ isThinking: true, thinkingText: 'Running: ls' });
    const { rerender } = render(<ChatView {...p} />);
    const block = document.querySelector('.thinking-block') as HTMLElement;
    expect(within(block).getByText('Thinking')).toBeTruthy();
    expect(within(block).getByText('Running: ls')).toBeTruthy();
    fireEvent.click(within(block).getByRole('button', { name: 'Stop' }));
    expect(p.onStopThinking).toHaveBeenCalledTimes(1);
    expect(input().disabled).toBe(true);
    expect(button('Send message')?.disabled).toBe(true);
    rerender(<ChatView {...p} isThinking={false} />);
    expect(document.querySelector('.thinking-block')).toBeNull();
  });
});

describe('the composer', () => {
  it('sends through the form and types into the draft', () => {
    const p = props({ draft: createDraft('hello'), pendingAttachments: [] });
    render(<ChatView {...p} />);
    expect(input().id).toBe('wrenly-composer-input');
    expect(input().placeholder).toBe('Ask Wrenly anything…');
    expect(input().getAttribute('autocomplete')).toBe('off');
    expect(input().value).toBe('hello');
    fireEvent.change(input(), { target: { value: 'hello!' } });
    expect(p.draft.get()).toBe('hello!');
    expect(input().value).toBe('hello!');
    fireEvent.click(button('Send message')!);
    expect(p.onSubmit).toHaveBeenCalledTimes(1);
    // Whoever clears the draft (a submit, a new chat) clears the field without a new render from above.
    act(() => p.draft.set(''));
    expect(input().value).toBe('');
    expect(button('Send message')?.disabled).toBe(true);
  });

  it.each<[string, string, number, boolean]>([
    ['blank input and nothing pending', '  ', 0, true],
    ['blank input with an attachment', '', 1, false],
    ['text', 'hi', 0, false],
  ])('the send button with %s is disabled: %s', (_name, text, attached, disabled) => {
    const pending = Array.from({ length: attached }, () => ({ id: 'x', name: 'a', path: '/a', mime: 'text/plain', kind: 'text' as const, sizeBytes: 1 }));
    render(<ChatView {...props({ draft: createDraft(text), pendingAttachments: pending })} />);
    expect(button('Send message')?.disabled).toBe(disabled);
  });

  it('offers Run as shell command only for a local provider, disabled for a blank input', () => {
    const p = props({ apiType: 'local', headerModelValue: 'llama3.2', draft: createDraft(' ') });
    const { rerender } = render(<ChatView {...p} />);
    expect(input().placeholder).toBe('Ask Wrenly or type a shell command…');
    expect(button('Run as shell command')?.disabled).toBe(true);
    act(() => p.draft.set('ls'));
    fireEvent.click(button('Run as shell command')!);
    expect(p.onDirectCommand).toHaveBeenCalledTimes(1);
    rerender(<ChatView {...p} apiType="cloud" />);
    expect(button('Run as shell command')).toBeNull();
  });

  it('in panel mode drops the pickers, the run button, dictation, the attach label and the context tags', () => {
    localStorage.setItem('wrenly_voice_input', 'true');
    installRecognizer();
    render(<ChatView {...props({ isTrayCompact: true, showWelcome: true, apiType: 'local' })} />);
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(button('Run as shell command')).toBeNull();
    expect(button('Start dictation')).toBeNull();
    expect(button('Attach pictures or files')?.textContent).toBe('');
    expect(screen.queryByRole('group', { name: 'Suggestions' })).toBeNull();
    const footer = screen.getByRole('region', { name: 'Active context' });
    expect(footer.querySelector('.context-tag')).toBeNull();
    expect(footer.textContent).toBe('\u{1F344}');
  });

  it('outside panel mode shows the attach label only while nothing is pending', () => {
    const p = props();
    const { rerender } = render(<ChatView {...p} />);
    fireEvent.click(button('Attach pictures or files')!);
    expect(p.onAddAttachments).toHaveBeenCalledTimes(1);
    expect(button('Attach pictures or files')?.textContent).toBe('Attach');
    rerender(<ChatView {...p} pendingAttachments={[{ id: '0_1', name: 'a.txt', path: '/a', mime: 'text/plain', kind: 'text', sizeBytes: 1 }]} />);
    expect(button('Attach pictures or files')?.textContent).toBe('');
    fireEvent.click(button('Remove a.txt')!);
    expect(p.onRemoveAttachment).toHaveBeenCalledWith('0_1');
  });
});

describe('provider and model pickers', () => {
  const provider = () => screen.getByRole('combobox', { name: 'Provider' }) as HTMLSelectElement;
  const model = () => screen.getByRole('combobox', { name: 'Model' }) as HTMLSelectElement;

  it('offer only configured providers and the provider models', () => {
    const p = props({ llmAvailability: { ...props().llmAvailability, localConfigured: false } });
    render(<ChatView {...p} />);
    expect([...provider().options].map((o) => [o.textContent, o.disabled])).toEqual([
      ['Cloud', false],
      ['Local', true],
    ]);
    expect(model().value).toBe('deepseek-chat');
    fireEvent.change(model(), { target: { value: 'deepseek-reasoner' } });
    expect(p.onModelChange).toHaveBeenCalledWith('deepseek-reasoner');
    fireEvent.change(provider(), { target: { value: 'local' } });
    expect(p.onProviderChange).toHaveBeenCalledWith('local');
  });

  it.each<[string, 'cloud' | 'local', string]>([
    ['cloud', 'cloud', 'Add API key'],
    ['local', 'local', 'Set Ollama URL'],
  ])('with no %s models show one disabled choice', (_name, apiType, label) => {
    const empty = { cloudConfigured: false, localConfigured: false, cloudModels: [], localModels: [], cloudUsesCustomEndpoint: false };
    render(<ChatView {...props({ apiType, llmAvailability: empty, headerModelValue: '' })} />);
    expect(model().disabled).toBe(true);
    expect([...model().options].map((o) => o.textContent)).toEqual([label]);
  });

  it('show no choice for a custom model that is in no list', () => {
    render(
      <ChatView
        {...props({
          headerModelValue: 'my-own-model',
          llmAvailability: { ...props().llmAvailability, cloudModels: [{ value: 'gpt-4o-mini', label: 'gpt-4o-mini' }], cloudUsesCustomEndpoint: true },
        })}
      />,
    );
    expect(model().selectedIndex).toBe(-1);
  });
});

describe('the context footer', () => {
  it('shows the three context tags and asks for accessibility when it is missing', () => {
    const p = props({ accessibilityGranted: false });
    render(<ChatView {...p} />);
    const footer = screen.getByRole('region', { name: 'Active context' });
    expect([...footer.querySelectorAll('.context-tag')].map((t) => t.textContent)).toEqual([
      'Active appTerminal',
      'Window titlebash',
      'Clipboardecho hi',
    ]);
    expect(footer.querySelector('.context-tag-clipboard code')?.textContent).toBe('echo hi');
    fireEvent.click(within(footer).getByRole('button', { name: 'Accessibility needed' }));
    expect(p.onRequestPermissions).toHaveBeenCalledTimes(1);
  });
});

// A stand-in for the web view's speech recognition, driven by the test.
let recognizers: (Recognizer & { started: number; aborted: number })[] = [];
function installRecognizer() {
  recognizers = [];
  class FakeRecognizer {
    continuous = true;
    interimResults = false;
    lang = '';
    onresult: Recognizer['onresult'] = null;
    onend: Recognizer['onend'] = null;
    onerror: Recognizer['onerror'] = null;
    started = 0;
    aborted = 0;
    constructor() {
      recognizers.push(this as unknown as Recognizer & { started: number; aborted: number });
    }
    start() {
      this.started++;
    }
    stop() {}
    abort() {
      this.aborted++;
    }
  }
  (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition = FakeRecognizer;
}

function resultEvent(parts: [string, boolean][], resultIndex = 0): RecognitionResultEvent {
  const results = parts.map(([transcript, isFinal]) => Object.assign([{ transcript }], { isFinal }));
  return { resultIndex, results } as unknown as RecognitionResultEvent;
}

describe('dictation', () => {
  it('is offered only with the voice preference and a recognizer', () => {
    installRecognizer();
    const { rerender } = render(<ChatView {...props()} />);
    expect(button('Start dictation')).toBeNull();
    localStorage.setItem('wrenly_voice_input', 'true');
    rerender(<ChatView {...props()} />);
    expect(button('Start dictation')).toBeTruthy();
  });

  it.each<[string, string, string]>([
    ['after a word', 'hello ', 'hello world again'],
    ['into a blank input', '  ', 'world again'],
  ])('a final transcript lands %s', (_name, typed, expected) => {
    localStorage.setItem('wrenly_voice_input', 'true');
    installRecognizer();
    const p = props({ draft: createDraft(typed) });
    render(<ChatView {...p} />);
    const r = recognizers.at(-1)!;
    expect([r.continuous, r.interimResults]).toEqual([false, true]);
    fireEvent.click(button('Start dictation')!);
    expect(r.started).toBe(1);
    const toggle = button('Stop dictation')!;
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(toggle.className).toContain('voice-listening');
    act(() => r.onresult?.(resultEvent([['ignored', true], [' world', true], [' again ', true], ['interim', false]], 1)));
    expect(p.draft.get()).toBe(expected);
    act(() => r.onend?.());
    expect(button('Start dictation')).toBeTruthy();
  });

  it('drops its recognizer while a reply is in progress', () => {
    localStorage.setItem('wrenly_voice_input', 'true');
    installRecognizer();
    const { rerender } = render(<ChatView {...props()} />);
    const r = recognizers.at(-1)!;
    rerender(<ChatView {...props({ isThinking: true })} />);
    expect(r.aborted).toBe(1);
    expect(button('Start dictation')?.disabled).toBe(true);
  });

  it('joins only final results from the first changed one', () => {
    expect(finalTranscript(resultEvent([['a', true], ['b', false], ['c', true]]))).toBe('ac');
    expect(finalTranscript(resultEvent([['  ', true]]))).toBe('');
  });
});

describe('suggestions', () => {
  it('draws distinct prompts, three unless told otherwise', () => {
    const three = pickSuggestions();
    expect(three).toHaveLength(3);
    expect(new Set(three).size).toBe(3);
    expect(pickSuggestions(20).sort()).toEqual([...SUGGESTION_PROMPTS].sort());
    expect(SUGGESTION_PROMPTS).toHaveLength(20);
  });

  it('shuffles from the last position down with the random source', () => {
    // Always the first remaining slot: every position swaps with index 0 in turn.
    expect(pickSuggestions(3, () => 0)).toEqual([SUGGESTION_PROMPTS[1], SUGGESTION_PROMPTS[2], SUGGESTION_PROMPTS[3]]);
    // Always the last slot: nothing moves.
    expect(pickSuggestions(2, () => 0.9999)).toEqual([SUGGESTION_PROMPTS[0], SUGGESTION_PROMPTS[1]]);
  });
});

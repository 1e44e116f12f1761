import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useRef, useState, type FormEvent } from 'react';
import type { Provider } from '../app/PreferenceStore';
import type { ShellOutputBuffer } from '../shell/types';
import { installTestStore, session, type TestStore } from '../chats/testStore';
import { useChatSessionController } from '../chats/useChatSessionController';
import type { ChatAttachment } from '../knowledge/types';
import { createDraft, useDraftText } from './draft';
import { agentPort, type AgentLoopRequest, type AgentLoopResult, type AgentPort } from './agentPort';
import { useChatSubmitController } from './useChatSubmitController';
import type { AgentSettingsDto, StoredCommandResult, ChatViewMessage } from './types';

const BLOCK = (...names: string[]) =>
  ['--- Attached files ---', ...names.map((n) => `\n### ${n} (text/plain, 0.0 KB)\n\`\`\`\nhello\n\`\`\``), '\n--- End attachments ---'].join('\n');

const okResult: StoredCommandResult = {
  success: true,
  stdout: 'a\nb',
  stderr: '',
  status_code: 0,
  cwd: '/work',
  state: 'completed',
  message: 'Command completed.',
  duration_ms: 12,
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface Gate {
  executeCommandSafely: ReturnType<typeof vi.fn>;
  runShellCommandsInChat: ReturnType<typeof vi.fn>;
  requestHitlApproval: ReturnType<typeof vi.fn>;
  requestPathApproval: ReturnType<typeof vi.fn>;
}

function gateDoubles(): Gate {
  return {
    executeCommandSafely: vi.fn(async () => okResult),
    runShellCommandsInChat: vi.fn(async (commands: string[], messages: ChatViewMessage[]) => [
      ...messages,
      ...commands.map((c) => ({ role: 'assistant' as const, text: `ran ${c}`, commandExecuted: c, commandResult: okResult })),
    ]),
    requestHitlApproval: vi.fn(async () => null),
    requestPathApproval: vi.fn(async () => null),
  };
}

function portWith(overrides: Partial<AgentPort> = {}): AgentPort {
  return {
    ...agentPort,
    toolsPrompt: '## Agent tools',
    terminalRulesPrompt: '## Terminal execution (important)',
    runAgentLoop: vi.fn(async () => ({ finalText: 'Loop answer.', actions: [] })),
    requestChatCompletion: vi.fn(async () => 'Local answer.'),
    ...overrides,
  };
}

// The composer's owner: the real session controller and the state the root keeps.
function useComposer(port: AgentPort, gate: Gate, startProvider: Provider) {
  const [draft] = useState(createDraft);
  const input = useDraftText(draft);
  const [pending, setPending] = useState<ChatAttachment[]>([]);
  const [isThinking, setIsThinking] = useState(false);
  const [thinkingText, setThinkingText] = useState('');
  const [shellCwd, setShellCwd] = useState<string | null>(null);
  const [provider] = useState(startProvider);
  const shellOutput = useRef('') as ShellOutputBuffer;
  const chat = useChatSessionController(true, isThinking);
  const submit = useChatSubmitController(
    {
      messages: chat.messages,
      setMessages: chat.setMessages,
      persistCurrentChat: chat.persistCurrentChat,
      draft,
      pendingAttachments: pending,
      setPendingAttachments: setPending,
      isThinking,
      setIsThinking,
      setThinkingText,
      provider,
      cloudModel: 'deepseek-chat',
      localModel: 'llama3.2',
      ollamaUrl: 'http://127.0.0.1:11434',
      activeApp: 'Terminal',
      activeTitle: 'bash — ~/work',
      clipboardSnippet: 'copied',
      shellCwd,
      setShellCwd,
      shellOutput,
      ...gate,
    },
    port,
  );
  return { chat, submit, input, setInput: draft.set, pending, setPending, isThinking, setIsThinking, thinkingText, shellCwd, shellOutput };
}

let store: TestStore;

const SETTINGS: AgentSettingsDto = {
  workspaceRoot: '/home/u',
  trustMode: 'standard',
  homeDir: '/home/u',
  commandPlannerEnabled: false,
  commandPlannerModel: 'llama3.2:1b',
  commandPlannerUseChatLocalModel: false,
  commandPlannerGgufPath: '',
  useGgufForLocalChat: false,
  sandboxShellInYolo: false,
  sandboxLevel: 'none',
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  store = installTestStore([session('chat-a', 20, [{ role: 'assistant', text: 'welcome' }]), session('chat-b', 10, [{ role: 'user', text: 'other' }])], 'chat-a');
  store.fake.handle('get_agent_context_bundle', () => '# Wrenly agent context bundle\n\nUse tabs.');
  store.fake.handle('get_agent_settings', () => SETTINGS);
  store.fake.handle('format_attachments_for_prompt', ({ paths }) =>
    BLOCK(...(paths as string[]).map((p) => p.split('/').pop()!).filter((n) => !n.includes('gone'))),
  );
  store.fake.handle('append_error_log', () => null);
  localStorage.setItem('wrenly_error_log', 'true');
});

afterEach(() => {
  store.fake.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const submitEvent = () => ({ preventDefault: vi.fn() }) as unknown as FormEvent;

async function mounted(options: { port?: AgentPort; gate?: Gate; provider?: Provider } = {}) {
  const port = options.port ?? portWith();
  const gate = options.gate ?? gateDoubles();
  const hook = renderHook(() => useComposer(port, gate, options.provider ?? 'cloud'));
  await act(() => hook.result.current.chat.initChatStore());
  store.fake.calls.length = 0;
  return { hook, port, gate };
}

type Hook = Awaited<ReturnType<typeof mounted>>['hook'];

async function send(hook: Hook, text: string, attachments: ChatAttachment[] = []) {
  act(() => {
    hook.result.current.setInput(text);
    hook.result.current.setPending(attachments);
  });
  const event = submitEvent();
  await act(() => hook.result.current.submit.handleSubmit(event) as Promise<void>);
  await flush();
  return event;
}

const shown = (hook: Hook) => hook.result.current.chat.messages;
const texts = (hook: Hook) => shown(hook).map((m) => m.text);
const stored = (id: string) => store.sessions.find((s) => s.id === id)!.messages.map((m) => m.text);
const loggedSources = () => store.fake.callsOf('append_error_log').map((a) => a.source);
const loopRequest = (port: AgentPort) => (port.runAgentLoop as ReturnType<typeof vi.fn>).mock.calls[0][0] as AgentLoopRequest;

const staged = (id: string, name: string, kind: ChatAttachment['kind'] = 'text'): ChatAttachment => ({
  id,
  name,
  path: `/data/wrenly/chat-staging/${id}_${name}`,
  mime: 'text/plain',
  kind,
  sizeBytes: 5,
});

describe('a bare command runs at once', () => {
  it.each<[string, Provider]>([
    ['cloud', 'cloud'],
    ['local', 'local'],
  ])('with the %s provider, through the gates, without asking the model', async (_name, provider) => {
    const { hook, port, gate } = await mounted({ provider });
    const event = await send(hook, '  $ ls -la  ');
    expect(event.preventDefault).toHaveBeenCalled();
    expect(gate.executeCommandSafely.mock.calls.map((c) => c[0])).toEqual(['ls -la']);
    expect(port.runAgentLoop).not.toHaveBeenCalled();
    expect(port.requestChatCompletion).not.toHaveBeenCalled();
    expect(shown(hook).slice(1)).toEqual([
      { role: 'user', text: '$ ls -la' },
      { role: 'assistant', text: 'Command completed.', commandExecuted: 'ls -la', commandResult: okResult },
    ]);
    expect(hook.result.current.shellCwd).toBe('/work');
    expect(stored('chat-a')).toEqual(['welcome', '$ ls -la', 'Command completed.']);
    expect(hook.result.current.isThinking).toBe(false);
    expect(hook.result.current.thinkingText).toBe('');
    expect(hook.result.current.input).toBe('');
  });

  it.each<[string, string | null]>([
    ['ls -la', 'ls -la'],
    ['run ls', 'ls'],
    ['$ please check if brew is installed', null],
    ['show me my files', null],
  ])('%j runs as %j', async (text, command) => {
    const { hook, port, gate } = await mounted();
    await send(hook, text);
    expect(gate.executeCommandSafely.mock.calls.map((c) => c[0])).toEqual(command === null ? [] : [command]);
    expect((port.runAgentLoop as ReturnType<typeof vi.fn>).mock.calls).toHaveLength(command === null ? 1 : 0);
  });

  it.each<[string, Partial<StoredCommandResult>, string]>([
    ['no message and success', { message: '', success: true }, 'Command finished.'],
    ['no message and failure', { message: '', success: false, state: 'failed' }, 'Command failed.'],
  ])('a result with %s reads "%s"', async (_name, change, text) => {
    const gate = gateDoubles();
    gate.executeCommandSafely.mockResolvedValue({ ...okResult, ...change });
    const { hook } = await mounted({ gate });
    await send(hook, '$ false');
    expect(shown(hook).at(-1)?.text).toBe(text);
  });

  it('a refused run shows its error and payload and is logged as a direct command', async () => {
    const gate = gateDoubles();
    const payload = { code: 'safety_blocked', message: 'Command blocked.', hint: 'Approve it.', retryable: false };
    gate.executeCommandSafely.mockRejectedValue(JSON.stringify(payload));
    const { hook } = await mounted({ gate });
    await send(hook, '$ rm -rf build');
    expect(shown(hook).at(-1)).toEqual({ role: 'assistant', text: 'Command blocked.', commandExecuted: 'rm -rf build', errorPayload: payload });
    expect(loggedSources()).toEqual(['direct_command']);
  });
});

describe('the cloud provider', () => {
  it('runs the agent loop with the history, the context and the tools, and shows every action', async () => {
    const port = portWith({
      runAgentLoop: vi.fn(async (request: AgentLoopRequest): Promise<AgentLoopResult> => {
        request.callbacks.onStep(1, 'shell_run…');
        return {
          finalText: 'Both ran.',
          actions: [
            { tool: 'shell_run', label: 'ls', commandExecuted: 'ls', commandResult: okResult, toolData: {} },
            { tool: 'shell_run', label: 'cd /tmp', commandExecuted: 'cd /tmp', commandResult: { ...okResult, cwd: '/tmp' } },
          ],
        };
      }),
    });
    const { hook } = await mounted({ port });
    act(() => hook.result.current.chat.setMessages((m) => [...m, { role: 'user', text: 'earlier' }, { role: 'assistant', text: 'reply', commandExecuted: 'x', commandResult: okResult }]));
    await send(hook, 'List my files please');
    const request = loopRequest(port);
    expect(request.messages).toEqual([
      { role: 'user', content: 'earlier' },
      { role: 'assistant', content: 'reply' },
      { role: 'user', content: 'List my files please' },
    ]);
    expect(request).toMatchObject({
      provider: 'cloud',
      model: 'deepseek-chat',
      ollamaUrl: 'http://127.0.0.1:11434',
      enableTools: true,
      chatLocalModel: 'llama3.2',
      agentSettings: { workspaceRoot: '/home/u' },
    });
    expect(request.shellCwd).toBeUndefined();
    expect(request.systemContext).toBe(
      [
        'You are Wrenly \u{1F344}, a helpful desktop assistant.',
        'Active application: Terminal',
        'Active window title: bash — ~/work',
        'Clipboard preview: copied',
        'Shell working directory: (session default)',
        "Answer the user's question directly and accurately. Use markdown when helpful.",
        '',
        '## Agent tools',
        '',
        '---',
        '',
        '# Wrenly agent context bundle\n\nUse tabs.',
      ].join('\n'),
    );
    expect(texts(hook).slice(-4)).toEqual(['List my files please', 'ls', 'cd /tmp', 'Both ran.']);
    expect(shown(hook).at(-3)?.commandResult).toEqual(okResult);
    expect(hook.result.current.shellCwd).toBe('/tmp');
    expect(stored('chat-a').slice(-3)).toEqual(['ls', 'cd /tmp', 'Both ran.']);
  });

  it('goes without the knowledge bundle when it cannot be read', async () => {
    const { hook, port } = await mounted();
    store.fake.handle('get_agent_context_bundle', () => {
      throw 'app data dir: unavailable';
    });
    await send(hook, 'Please tell me about pipes');
    expect(loopRequest(port).systemContext.endsWith('## Agent tools')).toBe(true);
    expect(shown(hook).at(-1)?.text).toBe('Loop answer.');
  });

  it.each<[string, unknown, string, boolean]>([
    ['a payload', '{"code":"llm","message":"Cloud LLM request failed.","retryable":true}', 'Cloud LLM request failed.', true],
    ['a plain sentence', 'Network is down', 'Network is down', false],
  ])('a failed loop with %s says sorry with the error text', async (_name, rejection, text, hasPayload) => {
    const port = portWith({ runAgentLoop: vi.fn(async () => Promise.reject(rejection)) });
    const { hook } = await mounted({ port });
    await send(hook, 'Please list files');
    const last = shown(hook).at(-1)!;
    expect(last.text).toBe(`Sorry, I couldn't complete that request: ${text}`);
    expect(last.errorPayload !== undefined).toBe(hasPayload);
    expect(stored('chat-a').at(-1)).toBe(last.text);
    expect(loggedSources()).toEqual(hasPayload ? ['chat'] : []);
  });

  it('a step that fails after two actions keeps both and adds the error after them', async () => {
    const error = '{"code":"llm","message":"Invalid cloud LLM JSON.","retryable":true}';
    const port = portWith({
      runAgentLoop: vi.fn(async () => ({
        finalText: '',
        actions: [
          { tool: 'shell_run', label: 'ls', commandExecuted: 'ls', commandResult: okResult },
          { tool: 'fs_read', label: 'fs_read completed' },
        ],
        error,
      })),
    });
    const { hook } = await mounted({ port });
    await send(hook, 'Please do two things');
    expect(texts(hook).slice(-3)).toEqual(['ls', 'fs_read completed', "Sorry, I couldn't complete that request: Invalid cloud LLM JSON."]);
  });

  it('a failed settings read says sorry and asks no model', async () => {
    store.fake.handle('get_agent_settings', () => {
      throw 'Could not read agent settings.';
    });
    const { hook, port } = await mounted();
    await send(hook, 'Please help');
    expect(port.runAgentLoop).not.toHaveBeenCalled();
    expect(shown(hook).at(-1)?.text).toBe("Sorry, I couldn't complete that request: Could not read agent settings.");
  });
});

describe('a local provider', () => {
  const localPort = (reply: string, commands: string[] = [], prose = reply) =>
    portWith({
      requestChatCompletion: vi.fn(async () => reply),
      extractRunCommands: vi.fn(() => commands),
      stripRunCommands: vi.fn(() => prose),
    });

  it('runs the marked commands of a reply made only of them', async () => {
    const port = localPort('<wrenly-run>command -v brew</wrenly-run>', ['command -v brew'], '');
    const { hook, gate } = await mounted({ port, provider: 'local' });
    await send(hook, 'run: is brew installed');
    const request = (port.requestChatCompletion as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(request).toMatchObject({ provider: 'local', model: 'llama3.2', ollamaUrl: 'http://127.0.0.1:11434' });
    expect(request.systemContext.endsWith('Use tabs.\n\n## Terminal execution (important)')).toBe(true);
    expect(port.extractRunCommands).toHaveBeenCalledWith('<wrenly-run>command -v brew</wrenly-run>', true);
    expect(gate.runShellCommandsInChat.mock.calls[0].slice(0, 4)).toEqual([
      ['command -v brew'],
      [],
      [],
      SETTINGS,
    ]);
    expect(texts(hook).slice(-2)).toEqual(['Running command(s) in your shell session…', 'ran command -v brew']);
    expect(stored('chat-a').slice(-2)).toEqual(['Running command(s) in your shell session…', 'ran command -v brew']);
  });

  it('shows a reply without commands as it came and runs nothing', async () => {
    const port = localPort('Just an answer.');
    const { hook, gate } = await mounted({ port, provider: 'local' });
    await send(hook, 'What is a pipe?');
    expect(gate.runShellCommandsInChat).not.toHaveBeenCalled();
    expect(shown(hook).at(-1)?.text).toBe('Just an answer.');
  });
});

describe('attachments', () => {
  it('two attachments without text show the paperclip line and send only the block', async () => {
    const { hook, port } = await mounted();
    const files = [staged('0_5', 'a.txt'), staged('1_5', 'b.txt')];
    await send(hook, '', files);
    expect(store.fake.callsOf('format_attachments_for_prompt')).toEqual([{ paths: files.map((f) => f.path) }]);
    const user = shown(hook).find((m) => m.role === 'user')!;
    expect(user).toEqual({ role: 'user', text: '\u{1F4CE} a.txt, b.txt', attachments: files });
    expect(loopRequest(port).messages.at(-1)).toEqual({ role: 'user', content: BLOCK('0_5_a.txt', '1_5_b.txt') });
    expect(hook.result.current.pending).toEqual([]);
  });

  it('text and an attachment go together, the block after a blank line', async () => {
    const { hook, port } = await mounted();
    await send(hook, 'Please summarise this', [staged('0_5', 'a.txt')]);
    expect(shown(hook).find((m) => m.role === 'user')?.text).toBe('Please summarise this\n\n\u{1F4CE} a.txt');
    expect(loopRequest(port).messages.at(-1)?.content).toBe(`Please summarise this\n\n${BLOCK('0_5_a.txt')}`);
  });

  it('an attachment whose staged copy vanished is reported and not sent', async () => {
    const { hook, port } = await mounted();
    await send(hook, 'Please compare these', [staged('0_5', 'a.txt'), staged('1_5', 'gone.txt')]);
    const [user, notice] = shown(hook).slice(1, 3);
    expect(user.text).toBe('Please compare these\n\n\u{1F4CE} a.txt');
    expect(user.attachments?.map((a) => a.id)).toEqual(['0_5']);
    expect(notice.text).toBe('Not sent: gone.txt is no longer available. Attach it again to send.');
    expect(notice.errorPayload?.message).toBe(notice.text);
    expect(loopRequest(port).messages.at(-1)?.content).toBe(`Please compare these\n\n${BLOCK('0_5_a.txt')}`);
  });

  it('with nothing left to send, only the notice shows and no model is asked', async () => {
    const { hook, port } = await mounted();
    await send(hook, '', [staged('1_5', 'gone.txt')]);
    expect(port.runAgentLoop).not.toHaveBeenCalled();
    expect(texts(hook).slice(1)).toEqual(['Not sent: gone.txt is no longer available. Attach it again to send.']);
    expect(hook.result.current.isThinking).toBe(false);
  });

  it('a failed format sends the message without the block', async () => {
    store.fake.handle('format_attachments_for_prompt', () => {
      throw 'No such file';
    });
    const { hook, port } = await mounted();
    await send(hook, 'Please look at this', [staged('0_5', 'a.txt')]);
    expect(loopRequest(port).messages.at(-1)?.content).toBe('Please look at this');
    expect(console.error).toHaveBeenCalledWith('Format attachments:', 'No such file');
  });
});

describe('guards', () => {
  it.each<[string, string, boolean]>([
    ['an empty message', '   ', false],
    ['a message while a reply is in progress', 'Hello there', true],
  ])('%s does nothing', async (_name, text, thinking) => {
    const { hook, port, gate } = await mounted();
    act(() => hook.result.current.setIsThinking(thinking));
    await send(hook, text);
    expect(port.runAgentLoop).not.toHaveBeenCalled();
    expect(gate.executeCommandSafely).not.toHaveBeenCalled();
    expect(texts(hook)).toEqual(['welcome']);
  });
});

describe('Stop', () => {
  it('stops the loop, appends its results to the list as it is then, and leaves a later submission alone', async () => {
    const first = deferred<AgentLoopResult>();
    const second = deferred<AgentLoopResult>();
    const signals: AbortSignal[] = [];
    const results = [first, second];
    const port = portWith({
      runAgentLoop: vi.fn((_request: AgentLoopRequest, signal: AbortSignal) => {
        signals.push(signal);
        return results[signals.length - 1].promise;
      }),
    });
    const { hook } = await mounted({ port });
    act(() => hook.result.current.setInput('First question please'));
    let done!: Promise<unknown>;
    act(() => {
      done = hook.result.current.submit.handleSubmit(submitEvent()) as Promise<unknown>;
    });
    await flush();
    expect(hook.result.current.isThinking).toBe(true);
    // The root's Stop: the thinking state ends at once.
    act(() => hook.result.current.setIsThinking(false));
    expect(signals[0].aborted).toBe(true);

    act(() => hook.result.current.setInput('Second question please'));
    let doneSecond!: Promise<unknown>;
    act(() => {
      doneSecond = hook.result.current.submit.handleSubmit(submitEvent()) as Promise<unknown>;
    });
    await flush();
    expect(signals[1].aborted).toBe(false);

    first.resolve({ finalText: 'First answer.', actions: [{ tool: 'shell_run', label: 'ls', commandExecuted: 'ls', commandResult: okResult }] });
    await act(() => done);
    expect(hook.result.current.isThinking).toBe(true);
    expect(texts(hook)).toEqual(['welcome', 'First question please', 'Second question please', 'ls', 'First answer.']);

    second.resolve({ finalText: 'Second answer.', actions: [] });
    await act(() => doneSecond);
    expect(texts(hook).slice(-1)).toEqual(['Second answer.']);
    expect(hook.result.current.isThinking).toBe(false);
    expect(stored('chat-a')).toEqual(texts(hook));
  });

  it('runs no marked command of a local reply that arrives after Stop', async () => {
    const reply = deferred<string>();
    const port = portWith({
      requestChatCompletion: vi.fn(() => reply.promise),
      extractRunCommands: vi.fn(() => ['ls']),
      stripRunCommands: vi.fn(() => ''),
    });
    const { hook, gate } = await mounted({ port, provider: 'local' });
    act(() => hook.result.current.setInput('Please list my files'));
    let done!: Promise<unknown>;
    act(() => {
      done = hook.result.current.submit.handleSubmit(submitEvent()) as Promise<unknown>;
    });
    await flush();
    act(() => hook.result.current.setIsThinking(false));
    reply.resolve('<wrenly-run>ls</wrenly-run>');
    await act(() => done);
    expect(gate.runShellCommandsInChat).not.toHaveBeenCalled();
    expect(shown(hook).at(-1)?.text).toBe('<wrenly-run>ls</wrenly-run>');
  });
});

describe('a reply lands in the chat where it began', () => {
  it('switching chats during a reply keeps the other chat as it was and stores the reply in its own', async () => {
    const loop = deferred<AgentLoopResult>();
    const port = portWith({ runAgentLoop: vi.fn(() => loop.promise) });
    const { hook } = await mounted({ port });
    act(() => hook.result.current.setInput('Question in A please'));
    let done!: Promise<unknown>;
    act(() => {
      done = hook.result.current.submit.handleSubmit(submitEvent()) as Promise<unknown>;
    });
    await flush();
    await act(() => hook.result.current.chat.handleSelectChat('chat-b'));
    expect(texts(hook)).toEqual(['other']);

    loop.resolve({ finalText: 'Answer for A.', actions: [] });
    await act(() => done);
    await flush();
    expect(texts(hook)).toEqual(['other']);
    expect(stored('chat-b')).toEqual(['other']);
    expect(stored('chat-a')).toEqual(['welcome', 'Question in A please', 'Answer for A.']);

    await act(() => hook.result.current.chat.handleSelectChat('chat-a'));
    expect(texts(hook)).toEqual(['welcome', 'Question in A please', 'Answer for A.']);
  });

  it('a reply after its chat was opened again lands on screen', async () => {
    const loop = deferred<AgentLoopResult>();
    const port = portWith({ runAgentLoop: vi.fn(() => loop.promise) });
    const { hook } = await mounted({ port });
    act(() => hook.result.current.setInput('Question in A please'));
    let done!: Promise<unknown>;
    act(() => {
      done = hook.result.current.submit.handleSubmit(submitEvent()) as Promise<unknown>;
    });
    await flush();
    await act(() => hook.result.current.chat.handleSelectChat('chat-b'));
    await act(() => hook.result.current.chat.handleSelectChat('chat-a'));
    loop.resolve({ finalText: 'Answer for A.', actions: [] });
    await act(() => done);
    expect(texts(hook)).toEqual(['welcome', 'Question in A please', 'Answer for A.']);
    expect(stored('chat-a')).toEqual(texts(hook));
  });
});

describe('Run as shell command', () => {
  it('runs the input exactly as typed, keeps the attachments pending and leaves saving to the autosave', async () => {
    const { hook, gate } = await mounted({ provider: 'local' });
    const pending = [staged('0_5', 'a.txt')];
    act(() => {
      hook.result.current.setInput('ls -la ');
      hook.result.current.setPending(pending);
      hook.result.current.shellOutput.current = 'old output';
    });
    await act(() => hook.result.current.submit.handleDirectCommand() as Promise<void>);
    expect(gate.executeCommandSafely.mock.calls.map((c) => c[0])).toEqual(['ls -la ']);
    expect(hook.result.current.shellOutput.current).toBe('');
    expect(shown(hook).slice(1)).toEqual([
      { role: 'user', text: 'Run CLI: `ls -la `' },
      { role: 'assistant', text: 'Command completed.', commandExecuted: 'ls -la ', commandResult: okResult },
    ]);
    expect(hook.result.current.pending).toEqual(pending);
    expect(store.fake.callsOf('save_chat_session')).toEqual([]);
    expect(hook.result.current.isThinking).toBe(false);
  });

  it('a failure shows its text and is logged as a command', async () => {
    const gate = gateDoubles();
    gate.executeCommandSafely.mockRejectedValue(new Error('Command blocked by user in Sudo Gate review.'));
    const { hook } = await mounted({ gate, provider: 'local' });
    act(() => hook.result.current.setInput('sudo reboot'));
    await act(() => hook.result.current.submit.handleDirectCommand() as Promise<void>);
    expect(shown(hook).at(-1)).toEqual({
      role: 'assistant',
      text: 'Execution failed: Command blocked by user in Sudo Gate review.',
      commandExecuted: 'sudo reboot',
    });
  });

  it('does nothing for a blank input', async () => {
    const { hook, gate } = await mounted({ provider: 'local' });
    act(() => hook.result.current.setInput('   '));
    await act(() => hook.result.current.submit.handleDirectCommand() as Promise<void>);
    expect(gate.executeCommandSafely).not.toHaveBeenCalled();
    expect(texts(hook)).toEqual(['welcome']);
  });
});

describe('the agent folder behind the port', () => {
  it('asks a turn with the tools and shows its text', async () => {
    store.fake.handle('chat_completion_turn', () => ({ content: '  Hi!  ', toolCalls: [] }));
    const { hook } = await mounted({ port: agentPort });
    await send(hook, 'Say hello to me');
    const turn = store.fake.callsOf('chat_completion_turn')[0];
    expect(turn).toMatchObject({ provider: 'cloud', model: 'deepseek-chat', enableTools: true });
    expect(turn.systemContext).toContain('## Agent tools');
    expect(shown(hook).at(-1)?.text).toBe('Hi!');
  });

  it('keeps the actions of a loop whose later turn fails and says sorry after them', async () => {
    let turns = 0;
    store.fake.handle('chat_completion_turn', () => {
      if (++turns > 1) throw '{"code":"llm","message":"Cloud LLM request failed.","retryable":true}';
      return { content: null, toolCalls: [{ id: 'c1', name: 'fs_read', arguments: '{"path":"a.txt"}' }] };
    });
    store.fake.handle('agent_execute_tool', () => ({ tool: 'fs_read', success: true, data: { content: 'x' }, error: null }));
    const { hook } = await mounted({ port: agentPort });
    await send(hook, 'Read a.txt please');
    expect(texts(hook).slice(-2)).toEqual(['fs_read completed', "Sorry, I couldn't complete that request: Cloud LLM request failed."]);
    expect(shown(hook).at(-1)?.errorPayload?.code).toBe('llm');
  });
});

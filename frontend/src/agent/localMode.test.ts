import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { runLocalCommands, runLocalMode, runShellCommandsInChat, type LocalRunDeps } from './localMode';
import type { AgentSettingsDto, StoredCommandResult, ChatReply, ChatViewMessage } from './types';

const settings = (plannerOn: boolean): AgentSettingsDto => ({
  workspaceRoot: '/home/u',
  trustMode: 'standard',
  homeDir: '/home/u',
  commandPlannerEnabled: plannerOn,
  commandPlannerModel: 'llama3.2:1b',
  commandPlannerUseChatLocalModel: true,
  commandPlannerGgufPath: '',
  useGgufForLocalChat: false,
  sandboxShellInYolo: false,
  sandboxLevel: 'none',
});

const outcome = (over: Partial<StoredCommandResult> = {}): StoredCommandResult => ({
  success: true,
  stdout: 'out',
  stderr: '',
  status_code: 0,
  cwd: '/tmp',
  state: 'completed',
  message: 'Command completed.',
  duration_ms: 3,
  ...over,
});

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge({ plan_shell_command: ({ intent }) => (String(intent).includes('brew') ? 'command -v brew' : Promise.reject('no')) });
});
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

function deps(run: (command: string) => Promise<StoredCommandResult> = async () => outcome()) {
  const thinking: string[] = [];
  const d: LocalRunDeps & { cwd: string | null } = {
    executeCommandSafely: vi.fn(run),
    setThinkingText: (t) => thinking.push(t),
    setShellCwd: (c) => (d.cwd = c),
    shellOutput: { current: 'old output' },
    ollamaUrl: '',
    provider: 'local',
    localModel: 'llama3.2',
    cwd: null,
  };
  return { d, thinking };
}

const texts = (messages: ChatViewMessage[]) => messages.map((m) => m.text);

describe('running local commands', () => {
  it('runs each command in order, following the working directory and clearing the output first', async () => {
    const { d, thinking } = deps(async (command) => (command === 'false' ? outcome({ success: false, message: '', cwd: '' }) : outcome()));
    const run = await runLocalCommands(['ls', 'false'], [], settings(false), d);
    expect(texts(run.messages)).toEqual(['Command completed.', 'Command failed.']);
    expect(run.messages[0]).toMatchObject({ role: 'assistant', commandExecuted: 'ls', commandResult: outcome() });
    expect(thinking).toEqual(['Running: ls', 'Running: false']);
    expect(d.shellOutput.current).toBe('');
    expect(d.cwd).toBe('/tmp');
  });

  it('reports a failed or refused command and goes on with the next', async () => {
    const payload = '{"code":"safety_blocked","message":"Blocked.","retryable":false}';
    const { d } = deps(async (command) => {
      if (command === 'rm -rf x') throw payload;
      if (command === 'sudo x') throw new Error('Command blocked by user in Sudo Gate review.');
      return outcome({ message: '' });
    });
    const run = await runLocalCommands(['rm -rf x', 'sudo x', 'pwd'], [], undefined, d);
    expect(run.messages).toEqual([
      { role: 'assistant', text: 'Blocked.', commandExecuted: 'rm -rf x', errorPayload: JSON.parse(payload) },
      { role: 'assistant', text: 'Execution failed: Command blocked by user in Sudo Gate review.', commandExecuted: 'sudo x' },
      expect.objectContaining({ text: 'Command finished.', commandExecuted: 'pwd' }),
    ]);
  });

  it.each([
    ['planner on', settings(true), ['Command planner converted intent to: `command -v brew`', 'Skipped invalid shell command (use a real CLI command, not English): "tell me a joke"', 'Command completed.'], ['command -v brew']],
    ['planner off', settings(false), ['Skipped invalid shell command (use a real CLI command, not English): "check if brew is installed"', 'Skipped invalid shell command (use a real CLI command, not English): "tell me a joke"'], []],
    ['no settings', undefined, ['Skipped invalid shell command (use a real CLI command, not English): "check if brew is installed"', 'Skipped invalid shell command (use a real CLI command, not English): "tell me a joke"'], []],
  ])('intents with the %s', async (_name, agentSettings, expected, ran) => {
    const { d } = deps();
    const run = await runLocalCommands([], ['check if brew is installed', 'tell me a joke'], agentSettings, d);
    expect(texts(run.messages)).toEqual(expected);
    expect((d.executeCommandSafely as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(ran);
    if (agentSettings?.commandPlannerEnabled) {
      expect(fake.callsOf('plan_shell_command')[0]).toEqual({ intent: 'check if brew is installed', model: 'llama3.2', ollamaUrl: '', ggufPath: null });
    }
  });

  it('a planned command that fails the command test is skipped', async () => {
    fake.handle('plan_shell_command', () => 'please run it');
    const { d } = deps();
    const run = await runLocalCommands([], ['do the thing'], settings(true), d);
    expect(texts(run.messages)).toEqual(['Command planner converted intent to: `please run it`', 'Skipped invalid shell command: "please run it"']);
    expect(d.executeCommandSafely).not.toHaveBeenCalled();
  });

  it('Stop between two commands keeps the first result and runs nothing more', async () => {
    const stop = new AbortController();
    const { d } = deps(async () => {
      stop.abort();
      return outcome();
    });
    const run = await runLocalCommands(['ls', 'pwd'], [], undefined, d, stop.signal);
    expect(run).toEqual({ messages: [expect.objectContaining({ commandExecuted: 'ls' })], stopped: true });
    expect(d.executeCommandSafely).toHaveBeenCalledTimes(1);
    expect(d.executeCommandSafely).toHaveBeenCalledWith('ls', { signal: stop.signal });
  });

  it('the controller form appends to the list it is given', async () => {
    const { d } = deps();
    const before: ChatViewMessage[] = [{ role: 'user', text: 'hi' }];
    const after = await runShellCommandsInChat(['ls'], before, [], undefined, d);
    expect(texts(after)).toEqual(['hi', 'Command completed.']);
    expect(before).toHaveLength(1);
  });
});

describe('local mode', () => {
  const ask = (reply: string | (() => ChatReply | Promise<ChatReply>), runRequested = false, signal?: AbortSignal) => {
    fake.handle('chat_completion', typeof reply === 'function' ? reply : () => ({ content: reply }));
    const { d } = deps();
    const onReply = vi.fn();
    const result = runLocalMode(
      {
        provider: 'local',
        model: 'llama3.2',
        ollamaUrl: 'http://localhost:11434',
        systemContext: 'ctx',
        messages: [{ role: 'user', content: 'is brew there?' }],
        runRequested,
        agentSettings: settings(true),
        signal,
      },
      { ...d, onReply },
    );
    return { result, d, onReply };
  };

  it('a reply of one tag shows the running note, then the result', async () => {
    const { result, onReply, d } = ask('<wrenly-run>command -v brew</wrenly-run>');
    const done = await result;
    expect(texts(done.messages)).toEqual(['Running command(s) in your shell session…', 'Command completed.']);
    expect(onReply).toHaveBeenCalledWith({ role: 'assistant', text: 'Running command(s) in your shell session…' }, true);
    expect(d.executeCommandSafely).toHaveBeenCalledWith('command -v brew', expect.anything());
    expect(fake.callsOf('chat_completion')).toEqual([
      { provider: 'local', model: 'llama3.2', messages: [{ role: 'user', content: 'is brew there?' }], ollamaUrl: 'http://localhost:11434', systemContext: 'ctx' },
    ]);
  });

  it.each([
    ['prose around a tag', 'Let me look.\n<wrenly-run>ls</wrenly-run>', ['Let me look.', 'Command completed.']],
    ['an English tag, planned', '<wrenly-run>check if brew is installed</wrenly-run>', ['Running command(s) in your shell session…', 'Command planner converted intent to: `command -v brew`', 'Command completed.']],
    ['a fence without a run request', 'Try:\n```bash\nls\n```', ['Try:']],
    ['nothing but an empty fence', '```bash\n```', ['```bash\n```']],
  ])('%s', async (_name, reply, expected) => {
    const { result } = ask(reply);
    expect(texts((await result).messages)).toEqual(expected);
  });

  it('a failed completion rejects with its error', async () => {
    const payload = '{"code":"llm","message":"Ollama request failed. Is `ollama serve` running?","retryable":true}';
    const { result } = ask(() => Promise.reject(payload));
    await expect(result).rejects.toBe(payload);
  });

  it('Stop while the model answers returns at once and runs nothing', async () => {
    const stop = new AbortController();
    let answer!: (v: ChatReply) => void;
    const { result, d } = ask(() => new Promise((r) => (answer = r)), false, stop.signal);
    await vi.waitFor(() => expect(fake.callsOf('chat_completion')).toHaveLength(1));
    stop.abort();
    await expect(result).resolves.toEqual({ reply: '', messages: [], stopped: true });
    answer({ content: '<wrenly-run>ls</wrenly-run>' });
    await new Promise((r) => setTimeout(r, 0));
    expect(d.executeCommandSafely).not.toHaveBeenCalled();
  });
});

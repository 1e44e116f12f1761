import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { errorMessageText } from '../app/errors';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { AgentLoopError, MAX_AGENT_STEPS, runAgentLoop, type AgentLoopOptions } from './agentLoop';
import type {
  AgentSettingsDto,
  AgentToolCall,
  ChatMessage,
  ChatTurnResponse,
  ShellRunResult,
  ToolExecutionResult,
} from './types';

const settings = (plannerOn: boolean): AgentSettingsDto => ({
  workspaceRoot: '/home/u',
  trustMode: 'standard',
  homeDir: '/home/u',
  commandPlannerEnabled: plannerOn,
  commandPlannerModel: 'llama3.2:1b',
  commandPlannerUseChatLocalModel: false,
  commandPlannerGgufPath: '',
  useGgufForLocalChat: false,
  sandboxShellInYolo: false,
  sandboxLevel: 'none',
});

const shellResult = (over: Partial<ShellRunResult> = {}): ShellRunResult => ({
  state: 'completed',
  success: true,
  stdout: 'out',
  stderr: '',
  status_code: 0,
  cwd: '/home/u',
  duration_ms: 5,
  saw_output: true,
  message: 'Command completed.',
  ...over,
});

const safe = { is_safe: true, requires_hitl_approval: false, requires_admin: false, danger_reason: null, suggest_agent_fs: false };
const risky = (admin: boolean) => ({ ...safe, is_safe: false, requires_hitl_approval: true, requires_admin: admin, danger_reason: 'Risky.' });
const pathRefusal = '{"code":"path_policy","message":"Path is outside the workspace.","retryable":false}';

let seq = 0;
const call = (name: string, args: unknown): AgentToolCall => ({
  id: `call_${++seq}`,
  name,
  arguments: typeof args === 'string' ? args : JSON.stringify(args),
});
const turn = (toolCalls: AgentToolCall[], content: string | null = null): ChatTurnResponse => ({ content, toolCalls });

let fake: FakeBridge;
let turns: Array<ChatTurnResponse | (() => ChatTurnResponse | Promise<ChatTurnResponse>)>;

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  seq = 0;
  turns = [];
  fake = installFakeBridge({
    chat_completion_turn: () => {
      const next = turns.shift();
      if (next === undefined) throw 'no scripted turn left';
      return typeof next === 'function' ? next() : next;
    },
    validate_shell_command: ({ command }) => !String(command).includes('please'),
    check_command_safety: () => safe,
    agent_execute_tool: ({ name }) => ({ tool: name, success: true, data: name === 'shell_run' ? shellResult() : { entries: [] }, error: null }),
  });
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

type GateDoubles = Partial<Record<'requestHitlApproval' | 'requestPathApproval' | 'executeElevated', Mock>>;

function options(over: Partial<AgentLoopOptions> = {}, callbacks: GateDoubles = {}) {
  const cb = {
    onStep: vi.fn<(step: number, text: string) => void>(),
    requestHitlApproval: vi.fn(async () => 'hitl-token'),
    requestPathApproval: vi.fn(async () => 'path-token'),
    executeElevated: vi.fn(async () => 'elevated output'),
    ...callbacks,
  };
  const opts: AgentLoopOptions = {
    provider: 'cloud',
    model: 'deepseek-chat',
    ollamaUrl: null,
    systemContext: 'ctx',
    messages: [{ role: 'user', content: 'hello' }],
    shellCwd: '/work',
    enableTools: true,
    agentSettings: settings(false),
    chatLocalModel: 'llama3.2',
    callbacks: cb,
    ...over,
  };
  return { opts, cb };
}

const sentMessages = (turnIndex: number) => fake.callsOf('chat_completion_turn')[turnIndex].messages as ChatMessage[];
const lastToolMessage = (turnIndex: number) => sentMessages(turnIndex).at(-1)!;

describe('turns', () => {
  it.each([
    ['null content', null, 'Done.'],
    ['blank content', '  \n ', 'Done.'],
    ['text', '  All good.  ', 'All good.'],
  ])('a first turn without tool calls and %s ends the loop', async (_name, content, finalText) => {
    turns.push(turn([], content));
    const { opts } = options();
    await expect(runAgentLoop(opts)).resolves.toEqual({ finalText, actions: [], stopped: false });
    expect(fake.callsOf('chat_completion_turn')).toEqual([
      { provider: 'cloud', model: 'deepseek-chat', messages: [{ role: 'user', content: 'hello' }], ollamaUrl: null, systemContext: 'ctx', enableTools: true },
    ]);
  });

  it('runs three calls of one turn in order and answers each with its own id', async () => {
    const calls = [call('fs_list', { path: '.' }), call('shell_run', { command: 'ls', extra: 1 }), call('workspace_info', '')];
    turns.push(turn(calls, 'Looking.'), turn([], 'Here it is.'));
    const { opts, cb } = options();
    const result = await runAgentLoop(opts);

    expect(result.finalText).toBe('Here it is.');
    expect(result.actions.map((a) => a.label)).toEqual(['fs_list completed', 'ls', 'workspace_info completed']);
    const second = sentMessages(1);
    expect(second[1]).toEqual({ role: 'assistant', content: 'Looking.', toolCalls: calls });
    expect(second.slice(2).map((m) => [m.role, m.toolCallId])).toEqual(calls.map((c) => ['tool', c.id]));
    expect(JSON.parse(second[3].content)).toEqual(shellResult());
    // Only the command goes to the shell, in the cwd the message was sent from.
    expect(fake.callsOf('agent_execute_tool').map((a) => [a.name, a.arguments, a.cwd, a.hitlApproved, a.pathApproved])).toEqual([
      ['fs_list', '{"path":"."}', '/work', null, null],
      ['shell_run', '{"command":"ls"}', '/work', null, null],
      ['workspace_info', '{}', '/work', null, null],
    ]);
    expect(cb.onStep.mock.calls).toEqual([
      [1, 'Thinking…'],
      [1, 'fs_list…'],
      [2, 'shell_run…'],
      [3, 'workspace_info…'],
      [2, 'Thinking…'],
    ]);
  });

  it('stops after ten turns that all ask for tools, keeping every action', async () => {
    for (let i = 0; i < MAX_AGENT_STEPS + 2; i++) turns.push(turn([call('shell_run', { command: 'ls' })]));
    const { opts } = options();
    const result = await runAgentLoop(opts);
    expect(fake.callsOf('chat_completion_turn')).toHaveLength(10);
    expect(result.finalText).toBe('Reached the maximum number of agent steps. Review the actions above.');
    expect(result.actions).toHaveLength(10);
  });

  it('keeps the actions before a failed turn and carries its payload', async () => {
    const payload = '{"code":"llm","message":"Cloud LLM request failed.","detail":"timeout","retryable":true}';
    turns.push(turn([call('shell_run', { command: 'ls' }), call('fs_read', { path: 'a' })]), () => Promise.reject(payload));
    const { opts } = options();
    const err = await runAgentLoop(opts).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(AgentLoopError);
    const failed = err as AgentLoopError;
    expect(failed.actions.map((a) => a.label)).toEqual(['ls', 'fs_read completed']);
    expect(failed.cause).toBe(payload);
    expect(errorMessageText(failed)).toBe('Cloud LLM request failed.');
  });

  it.each([
    ['validation', 'validate_shell_command'],
    ['the safety check', 'check_command_safety'],
  ] as const)('a rejected %s ends the loop', async (_name, cmd) => {
    fake.handle(cmd, () => Promise.reject('Command cannot be empty.'));
    turns.push(turn([call('fs_list', {}), call('shell_run', { command: 'ls' })]));
    const { opts } = options();
    const err = (await runAgentLoop(opts).catch((e: unknown) => e)) as AgentLoopError;
    expect(err).toBeInstanceOf(AgentLoopError);
    expect(err.actions.map((a) => a.tool)).toEqual(['fs_list']);
    expect(errorMessageText(err)).toBe('Execution failed: Command cannot be empty.');
  });
});

describe('malformed tool calls', () => {
  it.each([
    ['not JSON', 'shell_run', '{"command": ', 'Invalid tool arguments for shell_run'],
    ['a JSON number', 'fs_read', '42', 'Invalid tool arguments for fs_read'],
    ['JSON null', 'fs_read', 'null', 'Invalid tool arguments for fs_read'],
    ['a JSON list', 'fs_list', '["."]', 'Invalid tool arguments for fs_list'],
    ['empty arguments', 'shell_run', '', 'Empty shell command'],
    ['a command that is null', 'shell_run', '{"command":null}', 'Empty shell command'],
  ])('%s becomes a tool result, not a failure', async (_name, tool, args, label) => {
    turns.push(turn([{ id: 'x', name: tool, arguments: args }]), turn([], 'ok'));
    const { opts, cb } = options();
    const result = await runAgentLoop(opts);
    expect(result.actions).toEqual([{ tool, label }]);
    expect(lastToolMessage(1)).toEqual({ role: 'tool', content: JSON.stringify({ error: label }), toolCallId: 'x' });
    expect(fake.callsOf('validate_shell_command')).toEqual([]);
    expect(fake.callsOf('agent_execute_tool')).toEqual([]);
    // Unparsable arguments get no progress report of their own.
    expect(cb.onStep.mock.calls.filter(([, text]) => text !== 'Thinking…')).toEqual(label === 'Empty shell command' ? [[1, 'shell_run…']] : []);
  });

  it('a command of the wrong type is read as text', async () => {
    turns.push(turn([call('shell_run', { command: 42 })]), turn([], 'ok'));
    const { opts } = options();
    const result = await runAgentLoop(opts);
    expect(result.actions[0].commandExecuted).toBe('42');
  });

  it('an unknown tool goes to the native side, and its refusal becomes the label', async () => {
    fake.handle('agent_execute_tool', () => Promise.reject('{"code":"internal","message":"Unknown tool: rm_all","retryable":true}'));
    turns.push(turn([call('rm_all', {})]), turn([], 'ok'));
    const { opts, cb } = options();
    const result = await runAgentLoop(opts);
    expect(result.actions[0]).toMatchObject({ tool: 'rm_all', label: 'Unknown tool: rm_all', errorPayload: { code: 'internal' } });
    expect(cb.requestPathApproval).not.toHaveBeenCalled();
  });

  it('the same call asked for forever ends at the turn limit', async () => {
    for (let i = 0; i < 20; i++) turns.push(turn([{ id: 'same', name: 'fs_read', arguments: 'oops' }]));
    const { opts } = options();
    const result = await runAgentLoop(opts);
    expect(result.finalText).toBe('Reached the maximum number of agent steps. Review the actions above.');
    expect(fake.callsOf('chat_completion_turn')).toHaveLength(10);
  });
});

describe('shell_run', () => {
  it.each([
    ['planner off', false, () => Promise.reject('unused'), 'Invalid shell command: please list files'],
    ['planner unable', true, () => Promise.reject('{"code":"llm","message":"Planner Ollama request failed.","retryable":true}'), 'Invalid shell command (planner could not fix): please list files'],
    ['planner answers prose', true, () => 'please do it', 'Invalid shell command (planner could not fix): please do it'],
  ])('an invalid command with the %s runs nothing', async (_name, plannerOn, planner, label) => {
    fake.handle('plan_shell_command', planner);
    turns.push(turn([call('shell_run', { command: 'please list files' })]), turn([], 'ok'));
    const { opts } = options({ agentSettings: settings(plannerOn) });
    const result = await runAgentLoop(opts);
    expect(result.actions).toEqual([{ tool: 'shell_run', label }]);
    expect(fake.callsOf('plan_shell_command')).toHaveLength(plannerOn ? 1 : 0);
    expect(fake.callsOf('check_command_safety')).toEqual([]);
    expect(fake.callsOf('agent_execute_tool')).toEqual([]);
  });

  it('a planned command replaces the model command everywhere, with the default Ollama address', async () => {
    fake.handle('plan_shell_command', () => 'rm -rf build');
    fake.handle('check_command_safety', () => risky(false));
    turns.push(turn([call('shell_run', { command: 'please clean the build' })]), turn([], 'ok'));
    const { opts, cb } = options({ agentSettings: settings(true) });
    const result = await runAgentLoop(opts);
    expect(fake.callsOf('plan_shell_command')).toEqual([
      { intent: 'please clean the build', model: 'llama3.2:1b', ollamaUrl: 'http://localhost:11434', ggufPath: null },
    ]);
    expect(cb.requestHitlApproval).toHaveBeenCalledWith('rm -rf build', 'Risky.');
    expect(result.actions[0]).toMatchObject({ label: 'rm -rf build', commandExecuted: 'rm -rf build' });
    expect(fake.callsOf('agent_execute_tool')[0]).toMatchObject({ arguments: '{"command":"rm -rf build"}', approvalToken: 'hitl-token' });
  });

  it.each([
    ['approved', async () => 'tok', true],
    ['denied', async () => null, false],
    ['closed', async () => undefined, false],
    ['failing', async () => Promise.reject(new Error('dialog gone')), false],
  ])('the Sudo Gate %s', async (_name, answer, runs) => {
    fake.handle('check_command_safety', ({ command }) => (command === 'rm -rf build' ? { ...risky(false), danger_reason: null } : safe));
    turns.push(turn([call('shell_run', { command: 'rm -rf build' }), call('shell_run', { command: 'ls' })]), turn([], 'ok'));
    const { opts, cb } = options({}, { requestHitlApproval: vi.fn(answer) });
    const result = await runAgentLoop(opts);
    expect(cb.requestHitlApproval).toHaveBeenCalledWith('rm -rf build', 'Safety review requested.');
    const runs_ = fake.callsOf('agent_execute_tool').map((a) => [a.arguments, a.approvalToken]);
    if (runs) {
      expect(runs_).toEqual([['{"command":"rm -rf build"}', 'tok'], ['{"command":"ls"}', null]]);
    } else {
      expect(result.actions[0]).toEqual({ tool: 'shell_run', label: 'Command blocked by user', commandExecuted: 'rm -rf build' });
      expect(JSON.parse(sentMessages(1)[2].content)).toEqual({ error: 'Command blocked by user' });
      expect(runs_).toEqual([['{"command":"ls"}', null]]);
    }
  });

  it('an approved administrative command runs elevated, never through the tool runner', async () => {
    fake.handle('check_command_safety', () => risky(true));
    turns.push(turn([call('shell_run', { command: 'sudo apt-get update' })]), turn([], 'ok'));
    const { opts, cb } = options();
    const result = await runAgentLoop(opts);
    expect(cb.executeElevated).toHaveBeenCalledWith('sudo apt-get update', 'hitl-token');
    expect(fake.callsOf('agent_execute_tool')).toEqual([]);
    expect(result.actions[0]).toEqual({
      tool: 'shell_run',
      label: 'sudo apt-get update',
      commandExecuted: 'sudo apt-get update',
      commandResult: { success: true, stdout: 'elevated output', stderr: '', status_code: null, state: 'completed', message: 'Elevated command completed.' },
      toolData: { stdout: 'elevated output', success: true },
    });
    expect(lastToolMessage(1).content).toBe('{"stdout":"elevated output","success":true}');
  });

  it('a failed elevated run reports its error', async () => {
    fake.handle('check_command_safety', () => risky(true));
    turns.push(turn([call('shell_run', { command: 'sudo true' })]), turn([], 'ok'));
    const { opts } = options({}, { executeElevated: vi.fn(() => Promise.reject('pkexec: dismissed')) });
    const result = await runAgentLoop(opts);
    expect(result.actions[0]).toEqual({ tool: 'shell_run', label: 'Execution failed: pkexec: dismissed', commandExecuted: 'sudo true' });
  });

  it('a command that exits non-zero goes back as its full result', async () => {
    const failed = shellResult({ state: 'failed', success: false, status_code: 2, message: 'Command failed with exit code 2.' });
    fake.handle('agent_execute_tool', () => ({ tool: 'shell_run', success: false, data: failed, error: null }));
    turns.push(turn([call('shell_run', { command: 'ls /nope' })]), turn([], 'ok'));
    const { opts } = options();
    const result = await runAgentLoop(opts);
    const { saw_output: _seen, ...kept } = failed;
    expect(result.actions[0].commandResult).toEqual(kept);
    expect(JSON.parse(lastToolMessage(1).content)).toEqual(failed);
  });
});

describe('Path Gate', () => {
  it.each([
    ['approved, and the retry succeeds', async () => 'ptok', [null, 'ptok'], 'fs_write completed'],
    ['denied', async () => null, [null], 'Path is outside the workspace.'],
    ['closed', async () => undefined, [null], 'Path is outside the workspace.'],
  ])('%s', async (_name, answer, tokens, label) => {
    let attempt = 0;
    fake.handle('agent_execute_tool', () => (attempt++ === 0 ? Promise.reject(pathRefusal) : { tool: 'fs_write', success: true, data: { written: 3 }, error: null }));
    turns.push(turn([call('fs_write', { path: '/etc/x', content: 'abc' })]), turn([], 'ok'));
    const { opts, cb } = options({}, { requestPathApproval: vi.fn(answer) });
    const result = await runAgentLoop(opts);
    expect(cb.requestPathApproval).toHaveBeenCalledWith('/etc/x', 'Path is outside the workspace.', 'write');
    expect(fake.callsOf('agent_execute_tool').map((a) => a.pathApprovalToken)).toEqual(tokens);
    expect(result.actions[0].label).toBe(label);
    const content = JSON.parse(lastToolMessage(1).content);
    expect(content).toEqual(label === 'fs_write completed' ? { written: 3 } : { error: label });
  });

  it('a retry that fails again is reported without a second dialog', async () => {
    fake.handle('agent_execute_tool', () => Promise.reject(pathRefusal));
    turns.push(turn([call('fs_search', { query: 'needle' })]), turn([], 'ok'));
    const { opts, cb } = options();
    const result = await runAgentLoop(opts);
    expect(cb.requestPathApproval).toHaveBeenCalledTimes(1);
    expect(cb.requestPathApproval).toHaveBeenCalledWith('needle', 'Path is outside the workspace.', 'read');
    expect(fake.callsOf('agent_execute_tool')).toHaveLength(2);
    expect(result.actions[0]).toMatchObject({ label: 'Path is outside the workspace.', errorPayload: { code: 'path_policy' } });
  });
});

describe('Stop', () => {
  it('between two calls: the second call and the next turn never start', async () => {
    const stop = new AbortController();
    fake.handle('agent_execute_tool', ({ name }) => {
      stop.abort();
      return { tool: name, success: true, data: shellResult(), error: null };
    });
    turns.push(turn([call('shell_run', { command: 'ls' }), call('shell_run', { command: 'pwd' })]), turn([], 'never'));
    const { opts } = options({ signal: stop.signal });
    const result = await runAgentLoop(opts);
    expect(result).toMatchObject({ stopped: true, finalText: '' });
    expect(result.actions.map((a) => a.label)).toEqual(['ls']);
    expect(fake.callsOf('agent_execute_tool')).toHaveLength(1);
    expect(fake.callsOf('chat_completion_turn')).toHaveLength(1);
  });

  it('during a run: the run finishes and is kept, nothing starts after it', async () => {
    const stop = new AbortController();
    const run = deferred<ToolExecutionResult>();
    fake.handle('agent_execute_tool', () => run.promise);
    turns.push(turn([call('shell_run', { command: 'sleep 9' }), call('fs_list', {})]), turn([], 'never'));
    const { opts } = options({ signal: stop.signal });
    const pending = runAgentLoop(opts);
    await vi.waitFor(() => expect(fake.callsOf('agent_execute_tool')).toHaveLength(1));
    stop.abort();
    run.resolve({ tool: 'shell_run', success: false, data: shellResult({ state: 'failed', success: false, status_code: 130 }), error: null });
    const result = await pending;
    expect(result.stopped).toBe(true);
    expect(result.actions).toHaveLength(1);
    expect(result.actions[0].commandResult?.status_code).toBe(130);
    expect(fake.callsOf('agent_execute_tool')).toHaveLength(1);
    expect(fake.callsOf('chat_completion_turn')).toHaveLength(1);
  });

  it('during a model turn or an open Sudo Gate: returns at once and runs nothing later', async () => {
    const stop = new AbortController();
    const gate = deferred<string | null>();
    fake.handle('check_command_safety', () => risky(false));
    turns.push(turn([call('fs_list', {}), call('shell_run', { command: 'rm -rf x' })]));
    const { opts } = options({ signal: stop.signal }, { requestHitlApproval: vi.fn(() => gate.promise) });
    const pending = runAgentLoop(opts);
    await vi.waitFor(() => expect(opts.callbacks.requestHitlApproval).toHaveBeenCalled());
    stop.abort();
    const result = await pending;
    expect(result).toMatchObject({ stopped: true });
    expect(result.actions.map((a) => a.tool)).toEqual(['fs_list']);
    gate.resolve('late-token');
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('agent_execute_tool')).toHaveLength(1);

    const stop2 = new AbortController();
    const slow = deferred<ChatTurnResponse>();
    turns.push(() => slow.promise);
    const pending2 = runAgentLoop(options({ signal: stop2.signal }).opts);
    await vi.waitFor(() => expect(fake.callsOf('chat_completion_turn')).toHaveLength(2));
    stop2.abort();
    await expect(pending2).resolves.toEqual({ finalText: '', actions: [], stopped: true });
    slow.resolve(turn([call('shell_run', { command: 'ls' })]));
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('agent_execute_tool')).toHaveLength(1);
  });
});

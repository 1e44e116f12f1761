import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import type { CommandName, ShellRunResult } from '../ipc';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { PREFERENCE_KEYS } from '../app/PreferenceStore';
import type { AgentSettingsDto } from '../settings/types';
import type { ChatViewMessage, SafetyCheckResult } from './types';
import { useGateAndShellController, type GateAndShellInputs } from './useGateAndShellController';

const safe: SafetyCheckResult = { is_safe: true, requires_hitl_approval: false, requires_admin: false, danger_reason: null, suggest_agent_fs: false };
const verdicts: Record<string, SafetyCheckResult> = {
  'rm -rf build': { ...safe, requires_hitl_approval: true, danger_reason: 'Destructive file deletion (rm -rf/rm -f) detected.' },
  'sudo apt-get update': { ...safe, requires_hitl_approval: true, requires_admin: true, danger_reason: 'Administrative privilege escalation requested.' },
  'chmod 777 f > /etc/x': { ...safe, requires_hitl_approval: true, danger_reason: null, suggest_agent_fs: true },
};

const shellResult = (command: string, cwd: string): ShellRunResult => ({
  state: 'completed',
  success: true,
  stdout: `ran ${command}`,
  stderr: '',
  status_code: 0,
  cwd,
  duration_ms: 12,
  saw_output: true,
  message: 'Command completed successfully.',
});

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    check_command_safety: ({ command }) => verdicts[command as string] ?? safe,
    issue_hitl_approval_token: ({ scope }) => `token-${scope}`,
    issue_path_gate_token: ({ scope }) => `path-token-${scope}`,
    shell_session_run: ({ command }) => shellResult(command as string, command === 'cd /tmp' ? '/tmp' : '/home/u'),
    execute_elevated_command: () => 'Hit:1 deb.debian.org\n',
    append_error_log: () => null,
  });
});
afterEach(() => {
  bridge.uninstall();
  localStorage.clear();
});

function setup(extra: Partial<GateAndShellInputs> = {}) {
  const inputs: GateAndShellInputs = {
    ollamaUrl: 'http://localhost:11434',
    provider: 'local',
    localModel: 'llama3.2',
    setThinkingText: vi.fn(),
    shellOutput: { current: 'old output' },
    ...extra,
  };
  const hook = renderHook(() => useGateAndShellController(inputs));
  return { inputs, hook, gate: () => hook.result.current };
}

// Settles either way, so a rejection that comes before the test looks at it is not unhandled.
const outcomeOf = <T,>(p: Promise<T>) => p.then((value) => ({ value }), (error: unknown) => ({ error }));
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const commandsRun = () => bridge.calls.filter((c) => c.cmd === 'shell_session_run' || c.cmd === 'execute_elevated_command');

describe('executeCommandSafely', () => {
  it('runs a safe command at once and follows its working directory', async () => {
    const { gate, inputs } = setup();
    await act(() => gate().executeCommandSafely('cd /tmp'));
    expect(inputs.shellOutput.current).toBe('');
    expect(gate().shellCwd).toBe('/tmp');
    const outcome = await act(() => gate().executeCommandSafely('ls'));
    expect(bridge.callsOf('shell_session_run').map((a) => [a.command, a.cwd, a.approvalToken])).toEqual([
      ['cd /tmp', null, null],
      ['ls', '/tmp', null],
    ]);
    expect(outcome).toEqual({
      success: true,
      stdout: 'ran ls',
      stderr: '',
      status_code: 0,
      cwd: '/home/u',
      state: 'completed',
      message: 'Command completed successfully.',
      duration_ms: 12,
    });
    expect(bridge.callsOf('issue_hitl_approval_token')).toEqual([]);
  });

  it.each([
    ['rm -rf build', 'Destructive file deletion (rm -rf/rm -f) detected.', null],
    ['chmod 777 f > /etc/x', 'Safety review requested.', 'This looks like a file write. Prefer the agent fs_write tool (with Path Gate) instead of shell redirects.'],
  ])('opens the Sudo Gate for %j and runs it once with a shell token on Approve', async (command, reason, hint) => {
    const { gate } = setup();
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      outcome = gate().executeCommandSafely(command);
    });
    await settle();
    expect(gate()).toMatchObject({ sudoGateOpen: true, sudoGateCommand: command, sudoGateReason: reason, sudoGateHint: hint });
    expect(commandsRun()).toEqual([]);
    act(() => gate().resolveSudoGate(true));
    expect(gate().sudoGateOpen).toBe(false);
    await act(() => outcome);
    expect(bridge.callsOf('check_command_safety')).toHaveLength(1);
    expect(bridge.callsOf('issue_hitl_approval_token')).toEqual([{ command, scope: 'shell_run' }]);
    expect(commandsRun()).toEqual([
      { cmd: 'shell_session_run', args: expect.objectContaining({ command, approvalToken: 'token-shell_run' }) },
    ]);
  });

  it('sends an administrative command to elevation with an elevated token', async () => {
    const { gate } = setup();
    await act(() => gate().executeCommandSafely('cd /tmp'));
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      outcome = gate().executeCommandSafely('sudo apt-get update');
    });
    await settle();
    act(() => gate().resolveSudoGate(true));
    expect(await act(() => outcome)).toEqual({
      success: true,
      stdout: 'Hit:1 deb.debian.org\n',
      stderr: '',
      status_code: null,
      cwd: '/tmp',
      state: 'completed',
      message: 'Elevated command completed.',
    });
    expect(bridge.callsOf('execute_elevated_command')).toEqual([{ command: 'sudo apt-get update', approvalToken: 'token-elevated' }]);
    expect(bridge.callsOf('shell_session_run')).toHaveLength(1);
  });

  it('leaves the directory out of an elevated outcome while none is known', async () => {
    const { gate } = setup();
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      outcome = gate().executeCommandSafely('sudo apt-get update');
    });
    await settle();
    act(() => gate().resolveSudoGate(true));
    expect(Object.keys((await act(() => outcome)) as object)).not.toContain('cwd');
  });

  it('runs nothing and rejects when the user denies or a new request takes the gate', async () => {
    const { gate } = setup();
    let first: Promise<unknown> = Promise.resolve();
    let second: Promise<unknown> = Promise.resolve();
    act(() => {
      first = outcomeOf(gate().executeCommandSafely('rm -rf build'));
    });
    await settle();
    act(() => {
      second = outcomeOf(gate().executeCommandSafely('rm -rf build'));
    });
    await settle();
    expect(await first).toEqual({ error: new Error('Command blocked by user in Sudo Gate review.') });
    act(() => gate().resolveSudoGate(false));
    expect(await act(() => second)).toEqual({ error: new Error('Command blocked by user in Sudo Gate review.') });
    expect(bridge.callsOf('issue_hitl_approval_token')).toEqual([]);
    expect(commandsRun()).toEqual([]);
  });

  it.each([
    ['the safety check', 'check_command_safety', 'ls'],
    ['the token', 'issue_hitl_approval_token', 'rm -rf build'],
    ['the shell run', 'shell_session_run', 'rm -rf build'],
    ['the elevated run', 'execute_elevated_command', 'sudo apt-get update'],
  ] as [string, CommandName, string][])('rejects with the native text when %s fails', async (_step, cmd, command) => {
    const failure = '{"code":"internal","message":"It broke.","retryable":true}';
    bridge.handle(cmd, () => {
      throw failure;
    });
    const { gate } = setup();
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      outcome = outcomeOf(gate().executeCommandSafely(command));
    });
    await settle();
    if (gate().sudoGateOpen) act(() => gate().resolveSudoGate(true));
    expect(await act(() => outcome)).toEqual({ error: failure });
    if (cmd === 'issue_hitl_approval_token') expect(commandsRun()).toEqual([]);
    expect(gate().shellCwd).toBeNull();
  });
});

describe('approval requests of the agent', () => {
  it.each([
    ['rm -rf build', true, 'token-shell_run'],
    ['sudo apt-get update', true, 'token-elevated'],
    ['rm -rf build', false, null],
  ])('Sudo Gate for %j, approved %j, answers %j', async (command, approved, token) => {
    const { gate } = setup();
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      answer = gate().requestHitlApproval(command, 'The agent asks.');
    });
    expect(gate()).toMatchObject({ sudoGateOpen: true, sudoGateReason: 'The agent asks.', sudoGateHint: null });
    act(() => gate().resolveSudoGate(approved));
    expect(await act(() => answer)).toBe(token);
    expect(bridge.callsOf('check_command_safety')).toHaveLength(approved ? 1 : 0);
  });

  it('answers null when the fresh check fails', async () => {
    bridge.handle('check_command_safety', () => {
      throw 'no';
    });
    const { gate } = setup();
    let answer: Promise<string | null> = Promise.resolve('x');
    act(() => {
      answer = gate().requestHitlApproval('rm -rf build', 'r');
    });
    act(() => gate().resolveSudoGate(true));
    expect(await act(() => answer)).toBeNull();
    expect(bridge.callsOf('issue_hitl_approval_token')).toEqual([]);
  });

  it('issues one Path Gate token on Allow once, keeping the dialog open until it comes', async () => {
    let release!: (token: string) => void;
    bridge.handle('issue_path_gate_token', () => new Promise<string>((r) => (release = r)));
    const { gate } = setup();
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      answer = gate().requestPathApproval('/etc/hosts', 'Path is outside workspace.', 'write');
    });
    expect(gate()).toMatchObject({ pathGateOpen: true, pathGateTarget: '/etc/hosts', pathGateReason: 'Path is outside workspace.' });
    act(() => {
      void gate().resolvePathGate(true);
      void gate().resolvePathGate(true);
    });
    await settle();
    expect(gate().pathGateOpen).toBe(true);
    await act(async () => release('signed'));
    await expect(answer).resolves.toBe('signed');
    expect(gate().pathGateOpen).toBe(false);
    expect(bridge.callsOf('issue_path_gate_token')).toEqual([{ path: '/etc/hosts', scope: 'write' }]);
  });

  it.each([
    ['Deny', false, null],
    ['a refused token', true, null],
  ])('answers null to a Path Gate request after %s', async (_name, approved, token) => {
    bridge.handle('issue_path_gate_token', () => {
      throw '{"code":"path_policy","message":"This path is already allowed (inside workspace or YOLO mode)."}';
    });
    const { gate } = setup();
    let answer: Promise<string | null> = Promise.resolve('x');
    act(() => {
      answer = gate().requestPathApproval('/etc/hosts', 'r');
    });
    await act(() => gate().resolvePathGate(approved));
    await expect(answer).resolves.toBe(token);
    expect(gate().pathGateOpen).toBe(false);
    expect(bridge.callsOf('issue_path_gate_token')).toEqual(approved ? [{ path: '/etc/hosts', scope: 'read' }] : []);
  });

  it('answers null when Deny comes while the token is being issued', async () => {
    let release!: (token: string) => void;
    bridge.handle('issue_path_gate_token', () => new Promise<string>((r) => (release = r)));
    const { gate } = setup();
    let answer: Promise<string | null> = Promise.resolve('x');
    act(() => {
      answer = gate().requestPathApproval('/etc/hosts', 'r');
    });
    let issuing: Promise<void> = Promise.resolve();
    act(() => {
      issuing = gate().resolvePathGate(true);
    });
    await settle();
    act(() => void gate().resolvePathGate(false));
    await act(async () => release('late'));
    await act(() => issuing);
    await expect(answer).resolves.toBeNull();
  });
});

describe('runShellCommandsInChat', () => {
  const settings = {
    commandPlannerEnabled: true,
    commandPlannerModel: 'llama3.2:1b',
    commandPlannerUseChatLocalModel: false,
    commandPlannerGgufPath: '',
  } as AgentSettingsDto;
  const history: ChatViewMessage[] = [{ role: 'user', text: 'list files' }];

  function planner(plans: Record<string, string>) {
    bridge.handle('plan_shell_command', ({ intent }) => {
      if (!(intent in plans)) throw 'Planner failed.';
      return plans[intent];
    });
  }

  it('plans intents, runs commands in order and reports each one', async () => {
    localStorage.setItem(PREFERENCE_KEYS.errorLog, 'true');
    bridge.handle('shell_session_run', ({ command }) => {
      if (command === 'false') throw '{"code":"shell_execution","message":"Failed to run.","detail":"d","retryable":true}';
      return shellResult(command, '/srv');
    });
    planner({ 'check if brew is installed': 'command -v brew', 'say it': 'please run the thing for me' });
    const { gate, inputs } = setup();
    const out = await act(() =>
      gate().runShellCommandsInChat(['ls', 'false'], history, ['check if brew is installed', 'what now', 'say it'], settings),
    );
    expect(out.slice(1).map((m) => [m.text, m.commandExecuted ?? null, m.errorPayload?.code ?? null])).toEqual([
      ['Command planner converted intent to: `command -v brew`', null, null],
      ['Skipped invalid shell command (use a real CLI command, not English): "what now"', null, null],
      ['Command planner converted intent to: `please run the thing for me`', null, null],
      ['Command completed successfully.', 'ls', null],
      ['Failed to run.', 'false', 'shell_execution'],
      ['Command completed successfully.', 'command -v brew', null],
      ['Skipped invalid shell command: "please run the thing for me"', null, null],
    ]);
    expect(out[0]).toBe(history[0]);
    expect(out[4].commandResult).toMatchObject({ success: true, stdout: 'ran ls', cwd: '/srv' });
    expect(out[4].commandResult).not.toHaveProperty('saw_output');
    expect(bridge.callsOf('plan_shell_command')[0]).toMatchObject({ intent: 'check if brew is installed', model: 'llama3.2:1b', ollamaUrl: 'http://localhost:11434' });
    expect(inputs.setThinkingText).toHaveBeenLastCalledWith('Running: command -v brew');
    expect(gate().shellCwd).toBe('/srv');
    expect(bridge.callsOf('append_error_log')).toEqual([
      { code: 'shell_execution', message: 'Failed to run.', detail: 'd', source: 'shell' },
    ]);
  });

  it('skips every intent without agent settings and reports a denied command as blocked', async () => {
    planner({ anything: 'ls' });
    const { gate } = setup({ provider: 'cloud' });
    let out: Promise<ChatViewMessage[]> = Promise.resolve([]);
    act(() => {
      out = gate().runShellCommandsInChat(['rm -rf build'], [], ['anything']);
    });
    await settle();
    act(() => gate().resolveSudoGate(false));
    expect((await act(() => out)).map((m) => m.text)).toEqual([
      'Skipped invalid shell command (use a real CLI command, not English): "anything"',
      'Execution failed: Command blocked by user in Sudo Gate review.',
    ]);
    expect(bridge.callsOf('plan_shell_command')).toEqual([]);
    expect(commandsRun()).toEqual([]);
  });

  it('starts no further command once stopped', async () => {
    const stop = new AbortController();
    bridge.handle('shell_session_run', ({ command }) => {
      stop.abort();
      return shellResult(command, '/srv');
    });
    const { gate } = setup();
    const out = await act(() => gate().runShellCommandsInChat(['pwd', 'ls'], [], [], null, { signal: stop.signal }));
    expect(out.map((m) => m.commandExecuted)).toEqual(['pwd']);
    expect(bridge.callsOf('shell_session_run')).toHaveLength(1);
  });
});

describe('stopping', () => {
  it('closes a waiting Sudo Gate as denied when the run is stopped', async () => {
    const { gate } = setup();
    const stop = new AbortController();
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      outcome = outcomeOf(gate().executeCommandSafely('rm -rf build', { signal: stop.signal }));
    });
    await settle();
    expect(gate().sudoGateOpen).toBe(true);
    act(() => stop.abort());
    expect(await act(() => outcome)).toEqual({ error: new Error('Command blocked by user in Sudo Gate review.') });
    expect(gate().sudoGateOpen).toBe(false);
    expect(commandsRun()).toEqual([]);
  });
});

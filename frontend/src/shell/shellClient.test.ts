import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ShellRunResult } from '../ipc';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { lastLineSummary, onShellOutput, onShellRunProgress, runShellCommand, shellStateLabel } from './shellClient';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ shell_session_run: () => ({ state: 'completed', cwd: '/tmp' }) as ShellRunResult });
});
afterEach(() => bridge.uninstall());

describe('shell client', () => {
  it('sends the default limits and nulls when no options are given', async () => {
    await runShellCommand('ls');
    await runShellCommand('pwd', { cwd: '/srv', timeoutMs: 5000, approvalToken: 'tok', stallMs: null });
    expect(bridge.callsOf('shell_session_run')).toEqual([
      { command: 'ls', cwd: null, timeoutMs: 120000, stallMs: 45000, hitlApproved: null, approvalToken: null },
      { command: 'pwd', cwd: '/srv', timeoutMs: 5000, stallMs: 45000, hitlApproved: null, approvalToken: 'tok' },
    ]);
  });

  it('rejects with the native text unchanged', async () => {
    bridge.handle('shell_session_run', () => {
      throw '{"code":"safety_blocked","message":"Needs approval"}';
    });
    await expect(runShellCommand('rm -rf x')).rejects.toBe('{"code":"safety_blocked","message":"Needs approval"}');
  });

  it('hands over non-empty output without the run framing, until unsubscribed', async () => {
    const seen: string[] = [];
    const off = await onShellOutput((chunk) => seen.push(chunk));
    bridge.emit('shell-output', { chunk: '', stream: 'stdout' });
    bridge.emit('shell-output', { chunk: '\r\n__WRENLY_START__0123456789abcdef\r\n', stream: 'stdout' });
    bridge.emit('shell-output', { chunk: 'hello\r\n', stream: 'stdout' });
    bridge.emit('shell-output', null as never);
    await off();
    bridge.emit('shell-output', { chunk: 'late\r\n', stream: 'stdout' });
    expect(seen).toEqual(['hello\r\n']);
  });

  it('hands over progress events whole', async () => {
    const seen: unknown[] = [];
    await onShellRunProgress((event) => seen.push(event));
    bridge.emit('shell-run-progress', { command: 'ls', phase: 'running', exit_code: null, message: null });
    expect(seen).toEqual([{ command: 'ls', phase: 'running', exit_code: null, message: null }]);
  });

  it.each([
    ['a\nb\n\n', undefined, 'b'],
    ['a\r\n  last one  \r\n', undefined, 'last one'],
    ['\n\n  \n', undefined, ''],
    ['x'.repeat(130), undefined, 'x'.repeat(119) + '…'],
    ['x'.repeat(120), undefined, 'x'.repeat(120)],
    ['😀'.repeat(12), 10, '😀'.repeat(9) + '…'],
  ])('summarises %j as its last line', (text, limit, summary) => {
    expect(lastLineSummary(text, limit)).toBe(summary);
  });

  it.each([
    ['completed', 'Completed'],
    ['failed', 'Failed'],
    ['timeout', 'Timed out'],
    ['stalled', 'Stalled'],
    ['incomplete', 'Incomplete'],
    ['toString', ''],
    ['', ''],
  ])('labels the state %j', (state, label) => {
    expect(shellStateLabel(state)).toBe(label);
  });
});

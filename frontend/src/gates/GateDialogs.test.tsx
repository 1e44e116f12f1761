import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { AppRoot } from '../app/AppRoot';
import { pretendRendered } from '../app/testing';
import type { PlatformInfo } from '../app/windowShell';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { PathGateDialog } from './PathGateDialog';
import { SudoGateDialog } from './SudoGateDialog';
import * as gateController from './useGateAndShellController';
import type { GateAndShellController } from './useGateAndShellController';

// The root's model preferences stand loaded, so it shows the full view at once.
vi.mock('../models/useLlmPreferences', () => ({
  useLlmPreferences: () => ({
    apiType: 'cloud',
    selectedModel: 'deepseek-chat',
    localModel: 'llama3.2',
    ollamaUrl: '',
    llmAvailability: { cloudConfigured: true, localConfigured: false, cloudModels: [], localModels: [], cloudUsesCustomEndpoint: false },
    headerModelValue: 'deepseek-chat',
    prefsLoaded: true,
    showOnboarding: false,
    initLlmPrefs: async () => null,
  }),
}));

let rendered: ReturnType<typeof pretendRendered>;
beforeEach(() => {
  rendered = pretendRendered();
});
afterEach(() => rendered.mockRestore());

const noop = () => {};

describe('gate dialogs', () => {
  it('render nothing while closed', () => {
    const { container } = render(
      <>
        <SudoGateDialog open={false} command="rm -rf x" reason="r" onDeny={noop} onApprove={noop} />
        <PathGateDialog open={false} target="/etc" reason="r" onDeny={noop} onApprove={noop} />
      </>,
    );
    expect(container.innerHTML).toBe('');
  });

  it('show the Sudo Gate as a modal danger dialog with Deny focused first', () => {
    const onDeny = vi.fn();
    const onApprove = vi.fn();
    render(
      <SudoGateDialog open command={'rm -rf <b>build</b>'} reason="Destructive file deletion (rm -rf/rm -f) detected." hint="Use fs_write." onDeny={onDeny} onApprove={onApprove} />,
    );
    const dialog = screen.getByRole('dialog', { name: 'Review command' });
    expect(dialog.tagName).toBe('DIALOG');
    expect(dialog.hasAttribute('open')).toBe(true);
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.classList.contains('danger-modal')).toBe(true);
    expect(dialog.parentElement?.className).toBe('modal-overlay');
    expect(dialog.querySelector('#sudo-gate-title.danger-title')).not.toBeNull();
    expect(dialog.querySelector('.danger-body')?.textContent).toBe(
      'This command may be risky or need elevated privileges. Approve only if you trust it.',
    );
    expect(dialog.querySelector('.sudo-gate-reason')?.textContent).toBe('Destructive file deletion (rm -rf/rm -f) detected.');
    expect(dialog.querySelector('.sudo-gate-hint')?.textContent).toBe('Use fs_write.');
    expect(dialog.querySelector('pre.cmd-preview')?.textContent).toBe('rm -rf <b>build</b>');
    expect(dialog.querySelector('b')).toBeNull();
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Deny' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Approve' }));
    expect(onApprove).toHaveBeenCalledTimes(1);
    fireEvent(dialog, new Event('cancel', { cancelable: true }));
    expect(onDeny).toHaveBeenCalledTimes(1);
    expect(dialog.hasAttribute('open')).toBe(true);
  });

  it.each([[null], ['']])('leave out an empty hint (%j)', (hint) => {
    render(<SudoGateDialog open command="c" reason="r" hint={hint} onDeny={noop} onApprove={noop} />);
    expect(document.querySelector('.sudo-gate-hint')).toBeNull();
  });

  it.each([
    ['/etc/hosts', ['Reason', 'Path']],
    ['', ['Reason']],
  ])('show the Path Gate for %j with rows %j', (target, rows) => {
    const onApprove = vi.fn();
    render(<PathGateDialog open target={target} reason="Path is outside workspace." onDeny={noop} onApprove={onApprove} />);
    const dialog = screen.getByRole('dialog', { name: 'Access path outside workspace' });
    expect([...dialog.querySelectorAll('.settings-label')].map((l) => l.textContent)).toEqual(rows);
    expect(dialog.querySelector('#path-gate-title')).not.toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Allow once' }));
    expect(onApprove).toHaveBeenCalledTimes(1);
  });

  it('close the native dialog when they go away', () => {
    const { rerender } = render(<SudoGateDialog open command="c" reason="r" onDeny={noop} onApprove={noop} />);
    const dialog = screen.getByRole('dialog');
    const closed = vi.fn();
    dialog.addEventListener('close', closed);
    rerender(<SudoGateDialog open={false} command="c" reason="r" onDeny={noop} onApprove={noop} />);
    expect(closed).toHaveBeenCalledTimes(1);
  });
});

describe('gates in the root', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge({
      get_platform_info: () => ({ os: 'linux' }) as PlatformInfo,
      get_window_mode: () => 'windowed',
      check_command_safety: () => ({
        is_safe: true,
        requires_hitl_approval: true,
        requires_admin: false,
        danger_reason: 'Destructive file deletion (rm -rf/rm -f) detected.',
        suggest_agent_fs: false,
      }),
      issue_hitl_approval_token: () => 'token',
      shell_session_run: () => ({ state: 'completed', success: true, stdout: '', stderr: '', status_code: 0, cwd: '/', duration_ms: 1, saw_output: false, message: 'ok' }),
    });
  });
  afterEach(() => bridge.uninstall());

  // The root's own gate controller, caught as the root creates it.
  function renderRoot() {
    const gate: { current: GateAndShellController | null } = { current: null };
    const { useGateAndShellController } = gateController;
    vi.spyOn(gateController, 'useGateAndShellController').mockImplementation(
      (inputs) => (gate.current = useGateAndShellController(inputs)),
    );
    render(<AppRoot />);
    return gate;
  }

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['Deny', () => fireEvent.click(screen.getByRole('button', { name: 'Deny' }))],
  ])('%s in the Sudo Gate runs nothing', async (_name, answer) => {
    const gate = renderRoot();
    let outcome: Promise<unknown> = Promise.resolve();
    await act(async () => {
      outcome = gate.current!.executeCommandSafely('rm -rf build').catch((err: Error) => err.message);
    });
    expect(screen.getByRole('dialog', { name: 'Review command' })).toBeTruthy();
    act(answer);
    expect(await act(() => outcome)).toBe('Command blocked by user in Sudo Gate review.');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('shell_session_run')).toEqual([]);
    expect(bridge.callsOf('issue_hitl_approval_token')).toEqual([]);
  });

  it('Approve in the Sudo Gate runs the command once', async () => {
    const gate = renderRoot();
    let outcome: Promise<unknown> = Promise.resolve();
    await act(async () => {
      outcome = gate.current!.executeCommandSafely('rm -rf build');
    });
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await act(() => outcome);
    expect(bridge.callsOf('shell_session_run').map((a) => [a.command, a.approvalToken])).toEqual([['rm -rf build', 'token']]);
  });
});

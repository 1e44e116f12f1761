import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import type { AgentSettingsDto } from '../ipc';
import type { SettingsPaneProps } from './SettingsPane';
import { AgentAccessSection } from './AgentAccessSection';
import { DiagnosticsSection } from './DiagnosticsSection';
import { SettingsPane } from './SettingsPane';

const base: AgentSettingsDto = {
  workspaceRoot: '/home/ann',
  trustMode: 'standard',
  homeDir: '/home/ann',
  commandPlannerEnabled: false,
  commandPlannerModel: 'llama3.2:1b',
  commandPlannerUseChatLocalModel: false,
  commandPlannerGgufPath: '',
  useGgufForLocalChat: false,
  sandboxShellInYolo: false,
  sandboxLevel: 'full',
};

let fake: FakeBridge;
let stored: AgentSettingsDto;

beforeEach(() => {
  localStorage.clear();
  stored = { ...base };
  fake = installFakeBridge({
    get_agent_settings: () => stored,
    embedded_llm_status: () => ({ available: false, loaded: false, modelPath: null, message: 'not enabled' }),
    set_trust_mode: ({ mode }) => (stored = { ...stored, trustMode: mode as AgentSettingsDto['trustMode'] }),
    set_command_planner: ({ enabled, model, useChatLocalModel, ggufPath }) =>
      (stored = {
        ...stored,
        commandPlannerEnabled: enabled,
        commandPlannerModel: model.trim() || 'llama3.2:1b',
        commandPlannerUseChatLocalModel: useChatLocalModel,
        commandPlannerGgufPath: ggufPath.trim(),
      }),
    set_agent_experimental_flags: ({ useGgufForLocalChat, sandboxShellInYolo }) =>
      (stored = { ...stored, useGgufForLocalChat, sandboxShellInYolo }),
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

async function renderAccess(onSettingsChanged = vi.fn()) {
  render(<AgentAccessSection onSettingsChanged={onSettingsChanged} />);
  await screen.findByText('/home/ann');
  return onSettingsChanged;
}

describe('AgentAccessSection', () => {
  it('turning the planner on sends the current texts; a cleared model comes back as the default', async () => {
    const changed = await renderAccess();
    expect(screen.queryByPlaceholderText('llama3.2:1b')).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('checkbox', { name: 'Enable command planner' })));
    expect(fake.callsOf('set_command_planner')).toEqual([
      { enabled: true, model: 'llama3.2:1b', useChatLocalModel: false, ggufPath: '' },
    ]);
    expect(changed).toHaveBeenCalledTimes(1);

    const model = screen.getByPlaceholderText('llama3.2:1b') as HTMLInputElement;
    fireEvent.change(model, { target: { value: '' } });
    await act(async () => fireEvent.blur(model));
    expect(fake.callsOf('set_command_planner').at(-1)?.model).toBe('');
    expect(model.value).toBe('llama3.2:1b');
  });

  it('a typed GGUF path enables the GGUF switch before it is saved, and emptying it disables it again', async () => {
    stored = { ...stored, commandPlannerEnabled: true };
    await renderAccess();
    const gguf = screen.getByRole('checkbox', { name: /Use GGUF for local chat/ }) as HTMLInputElement;
    expect(gguf.disabled).toBe(true);
    expect(gguf.closest('label')?.textContent).toContain(' (set GGUF path first)');
    fireEvent.change(screen.getByPlaceholderText('/path/to/model.gguf'), { target: { value: '/m/a.gguf' } });
    expect(gguf.disabled).toBe(false);
    fireEvent.change(screen.getByPlaceholderText('/path/to/model.gguf'), { target: { value: '  ' } });
    expect(gguf.disabled).toBe(true);
    expect(fake.callsOf('set_command_planner')).toEqual([]);
  });

  it.each([
    ['standard with bubblewrap', 'standard', 'full', true, ' (enable YOLO first)', false],
    ['standard without bubblewrap', 'standard', 'none', true, ' (enable YOLO first) — install bubblewrap on Linux', true],
    ['yolo', 'yolo', 'full', false, '', false],
  ] as const)('the sandbox switch in %s', async (_name, trustMode, sandboxLevel, disabled, note, hint) => {
    stored = { ...stored, trustMode, sandboxLevel };
    await renderAccess();
    const sandbox = screen.getByRole('checkbox', { name: /Sandbox shell in YOLO mode/ }) as HTMLInputElement;
    expect(sandbox.disabled).toBe(disabled);
    const text = sandbox.closest('label')?.textContent ?? '';
    expect(text.endsWith(`Sandbox shell in YOLO mode${note}`)).toBe(true);
    expect(text.includes('install bubblewrap')).toBe(hint);
  });

  it('the trust radios follow the reply, so a refused change keeps the old choice', async () => {
    const changed = await renderAccess();
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /YOLO!/ })));
    expect((screen.getByRole('radio', { name: /YOLO!/ }) as HTMLInputElement).checked).toBe(true);
    fake.handle('set_trust_mode', () => Promise.reject('Settings could not be saved.'));
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /Standard/ })));
    expect((screen.getByRole('radio', { name: /YOLO!/ }) as HTMLInputElement).checked).toBe(true);
    expect(changed).not.toHaveBeenCalled();
  });

  it('a failed load leaves only the head', async () => {
    fake.handle('get_agent_settings', () => Promise.reject('Settings lock poisoned.'));
    render(<AgentAccessSection onSettingsChanged={() => {}} />);
    await act(async () => {});
    expect(screen.getByText('Agent access')).toBeTruthy();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.queryByText('Workspace')).toBeNull();
  });
});

describe('DiagnosticsSection', () => {
  it('stores both switches at once; dictation is disabled where the web view has no speech recognition', () => {
    render(<DiagnosticsSection />);
    fireEvent.click(screen.getByRole('checkbox', { name: /Save agent errors locally/ }));
    expect(localStorage.getItem('wrenly_error_log')).toBe('true');
    const mic = screen.getByRole('checkbox', { name: /Enable microphone dictation/ }) as HTMLInputElement;
    expect(mic.disabled).toBe(true);
    expect(mic.closest('label')?.textContent).toContain(' (not supported in this WebView)');
  });
});

function paneProps(overrides: Partial<SettingsPaneProps> = {}): SettingsPaneProps {
  return {
    open: true,
    onClose: vi.fn(),
    onOpenAbout: vi.fn(),
    onOpenKnowledge: vi.fn(),
    onRerunOnboarding: vi.fn(),
    apiType: 'cloud',
    headerModelValue: 'deepseek-chat',
    ollamaUrl: 'http://127.0.0.1:11434',
    localModel: 'llama3.2',
    llmAvailability: { cloudConfigured: true, localConfigured: false, cloudModels: [], localModels: [], cloudUsesCustomEndpoint: false },
    shellCwd: '/home/ann/src',
    onShellReset: vi.fn(),
    onProviderChange: vi.fn(),
    onModelChange: vi.fn(),
    onOllamaUrlChange: vi.fn(),
    onKeysChanged: vi.fn(),
    onAgentSettingsChanged: vi.fn(),
    platformInfo: null,
    accessibilityGranted: false,
    onRequestPermissions: vi.fn(),
    onTestElevation: vi.fn(),
    resolvedTheme: 'dark',
    ...overrides,
  };
}

describe('SettingsPane', () => {
  it('renders nothing while closed, and its sections in order while open', async () => {
    const { rerender } = render(<SettingsPane {...paneProps({ open: false })} />);
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
    rerender(<SettingsPane {...paneProps()} />);
    await act(async () => {});
    const titles = within(screen.getByRole('dialog', { name: 'Settings' }))
      .getAllByRole('heading', { level: 3 })
      .map((h) => h.textContent?.trim());
    const order = ['Agent access', 'Updates', 'Diagnostics', 'Agent shell', 'Knowledge & skills', 'Permissions', 'About'];
    const at = order.map((t) => titles.findIndex((x) => x?.endsWith(t)));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(screen.getByText('Wrenly v0.2.0-beta.1 · Theme: dark')).toBeTruthy();
  });

  it.each([
    ['wayland', true],
    ['x11', false],
  ])('on %s the tray hint shows: %s', async (session, shown) => {
    const platformInfo = { os: 'linux', linuxSessionType: session } as SettingsPaneProps['platformInfo'];
    render(<SettingsPane {...paneProps({ platformInfo })} />);
    await act(async () => {});
    expect(screen.queryByText(/Wayland detected/) !== null).toBe(shown);
    expect(screen.getByRole('button', { name: 'Trigger admin prompt' })).toBeTruthy();
  });

  it('resets the shell and reports it only when the reset succeeds; closes from its cross', async () => {
    const props = paneProps();
    fake.handle('shell_session_reset', () => Promise.reject('Shell session is not running.'));
    render(<SettingsPane {...props} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reset shell session' })));
    expect(props.onShellReset).not.toHaveBeenCalled();
    fake.handle('shell_session_reset', () => null);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reset shell session' })));
    expect(props.onShellReset).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    expect(props.onClose).toHaveBeenCalled();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { invoke } from '../ipc';
import { installFakeBridge, type FakeBridge, type FakeHandlers } from '../ipc/fakeBridge';
import type { ChatView } from '../chat/ChatView';
import { useDraftText, type Draft } from '../chat/draft';
import type { ChatAttachment } from '../chat/types';
import type { ChatsPane } from '../chats/ChatsPane';
import type { ChatSessionController } from '../chats/useChatSessionController';
import type { DesktopContextState } from '../context/useDesktopContextPoller';
import type { SudoGateDialog } from '../gates/SudoGateDialog';
import type { GateAndShellController, GateAndShellInputs } from '../gates/useGateAndShellController';
import type { LlmAvailability } from '../models/types';
import type { LlmPreferences } from '../models/useLlmPreferences';
import type { OnboardingWizard } from '../onboarding/OnboardingWizard';
import type { SettingsPane } from '../settings/SettingsPane';
import { AppRoot } from './AppRoot';
import { layoutClasses } from './layout';
import { fakeColourScheme, pretendRendered } from './testing';
import type { PlatformInfo, WindowMode } from './windowShell';

// The root's controllers and views give way to doubles that do just enough to observe the root; each test
// makes its own set through `doubles()`.
const fakes = vi.hoisted(() => ({ current: null as unknown as Doubles }));
vi.mock('../models/useLlmPreferences', () => ({ useLlmPreferences: () => fakes.current.useLlmPreferences() }));
vi.mock('../chats/useChatSessionController', () => ({
  useChatSessionController: () => fakes.current.useChatSessionController(),
}));
vi.mock('../gates/useGateAndShellController', () => ({
  useGateAndShellController: (inputs: GateAndShellInputs) => fakes.current.useGateAndShellController(inputs),
}));
vi.mock('../context/useDesktopContextPoller', () => ({ useDesktopContextPoller: () => fakes.current.desktop }));
vi.mock('../chat/useChatSubmitController', () => ({
  useChatSubmitController: () => ({ handleSubmit: async () => {}, handleDirectCommand: async () => {} }),
}));
// Shell output as it comes, without the run framing the real client strips.
vi.mock('../shell/shellClient', async (importOriginal) => {
  const { listen } = await import('../ipc');
  return {
    ...(await importOriginal<typeof import('../shell/shellClient')>()),
    onShellOutput: (cb: (chunk: string) => void) =>
      listen('shell-output', (p) => {
        if (typeof p?.chunk === 'string' && p.chunk !== '') cb(p.chunk);
      }),
  };
});
vi.mock('../chat/suggestions', () => ({ pickSuggestions: (count = 3) => ['a', 'b', 'c', 'd'].slice(0, count) }));
vi.mock('../knowledge/attachments', () => ({
  pickAndStageAttachments: () => fakes.current.pickAttachments(),
  removeStagedAttachments: (paths: string[]) => fakes.current.removeStaged(paths),
}));
vi.mock('../onboarding/OnboardingWizard', () => ({
  OnboardingWizard: (p: Parameters<Doubles['OnboardingWizard']>[0]) => fakes.current.OnboardingWizard(p),
}));
vi.mock('../gates/SudoGateDialog', () => ({
  SudoGateDialog: (p: Parameters<Doubles['SudoGateDialog']>[0]) => fakes.current.SudoGateDialog(p),
}));
vi.mock('../gates/PathGateDialog', () => ({ PathGateDialog: () => null }));
vi.mock('../chats/ChatsPane', () => ({
  ChatsPane: (p: Parameters<Doubles['ChatsPane']>[0]) => fakes.current.ChatsPane(p),
}));
vi.mock('../chat/ChatView', () => ({
  ChatView: (p: Parameters<Doubles['ChatView']>[0]) => fakes.current.ChatView(p),
}));
vi.mock('../knowledge/KnowledgePanel', () => ({ KnowledgePanel: () => <p>knowledge files</p> }));
vi.mock('../settings/SettingsPane', () => ({
  SettingsPane: (p: Parameters<Doubles['SettingsPane']>[0]) => fakes.current.SettingsPane(p),
}));

const linux: PlatformInfo = {
  os: 'linux',
  trayRegionLabel: 'System tray',
  panelModeMenuLabel: 'System Tray Panel',
  hideToTrayLabel: 'Hide to System Tray',
  trayTooltip: 'Wrenly — click to open from the system tray',
  usesOverlayTitlebar: false,
  hideInAppTitlebarWhenWindowed: true,
  supportsActiveWindowContext: true,
  supportsClipboardContext: true,
  supportsAccessibilitySettings: false,
  linuxSessionType: 'x11',
  trayLeftClickOpensMenu: false,
};

const updateChecks = () => fake.callsOf('check_for_updates');

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function deferred() {
  let resolve!: () => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface Doubles {
  useLlmPreferences(): LlmPreferences;
  useChatSessionController(): ChatSessionController;
  useGateAndShellController(inputs: GateAndShellInputs): GateAndShellController;
  desktop: DesktopContextState;
  pickAttachments(): Promise<ChatAttachment[]>;
  OnboardingWizard: typeof OnboardingWizard;
  SudoGateDialog: typeof SudoGateDialog;
  ChatsPane: typeof ChatsPane;
  ChatView: typeof ChatView;
  SettingsPane: typeof SettingsPane;
  llmInit: () => Promise<void>;
  llm: { current: LlmPreferences | null };
  gateInputs: { current: GateAndShellInputs | null };
  handleNewChat: ReturnType<typeof vi.fn>;
  removeStaged: ReturnType<typeof vi.fn>;
  picks: ChatAttachment[][];
  resolveSudoGate: ReturnType<typeof vi.fn>;
  setSudoOpen: { current: (open: boolean) => void };
  viewRenders: number;
}

// The composer's stand-in: like the real one it alone follows the draft.
function DraftField({ draft }: { draft: Draft }) {
  const text = useDraftText(draft);
  return <input id="wrenly-composer-input" aria-label="Message" value={text} onChange={(e) => draft.set(e.target.value)} />;
}

const attachment = (id: string, path: string): ChatAttachment => ({
  id,
  name: path.split('/').pop()!,
  path,
  mime: 'text/plain',
  kind: 'file',
  sizeBytes: 3,
});

function doubles(
  options: { llmInit?: () => Promise<void>; chatInit?: () => Promise<unknown>; storeError?: unknown } = {},
): Doubles {
  const d = {
    llmInit: options.llmInit ?? (() => invoke('has_llm_configured').then(() => {})),
    llm: { current: null },
    gateInputs: { current: null },
    handleNewChat: vi.fn(async (_pending: ChatAttachment[], clear: () => void) => clear()),
    removeStaged: vi.fn(async () => null),
    picks: [] as ChatAttachment[][],
    resolveSudoGate: vi.fn(),
    setSudoOpen: { current: (_open: boolean) => {} },
    viewRenders: 0,
  } as Doubles;
  const chatInit = options.chatInit ?? (() => invoke('get_chat_store'));
  const availability: LlmAvailability = {
    cloudConfigured: true,
    localConfigured: false,
    cloudModels: [],
    localModels: [],
    cloudUsesCustomEndpoint: false,
  };
  const llmSpies = {
    refreshLlmAvailability: vi.fn(async () => availability),
    setApiType: vi.fn(),
    setOllamaUrl: vi.fn(),
    setSelectedModel: vi.fn(),
    setLocalModel: vi.fn(),
  };

  function useLlmPreferences(): LlmPreferences {
    const [prefsLoaded, setPrefsLoaded] = useState(false);
    const [showOnboarding, setShowOnboarding] = useState(false);
    const state: LlmPreferences = {
      apiType: 'cloud',
      selectedModel: 'deepseek-chat',
      localModel: 'llama3.2',
      ollamaUrl: 'http://127.0.0.1:11434',
      llmAvailability: availability,
      headerModelValue: 'deepseek-chat',
      showOnboarding,
      setShowOnboarding,
      prefsLoaded,
      initLlmPrefs: async () => {
        await d.llmInit();
        setPrefsLoaded(true);
        return availability;
      },
      saveOllamaUrl: async () => {},
      handleProviderChange: () => {},
      handleModelChange: () => {},
      ...llmSpies,
    };
    d.llm.current = state;
    return state;
  }

  function useChatSessionController(): ChatSessionController {
    return {
      messages: [],
      setMessages: () => {},
      activeSessionId: 'chat-1',
      chatSessions: [],
      persistCurrentChat: async () => {},
      refreshChatSessionList: async () => ({ active_id: null, sessions: [] }),
      handleNewChat: d.handleNewChat,
      handleSelectChat: async () => {},
      handleDeleteChat: async () => {},
      initChatStore: () => chatInit().then(() => {}),
      hasUserMessages: false,
      storeError: options.storeError ?? null,
    };
  }

  function useGateAndShellController(inputs: GateAndShellInputs): GateAndShellController {
    const [sudoGateOpen, setSudoGateOpen] = useState(false);
    d.gateInputs.current = inputs;
    d.setSudoOpen.current = setSudoGateOpen;
    return {
      shellCwd: null,
      setShellCwd: () => {},
      sudoGateOpen,
      sudoGateCommand: 'sudo ls',
      sudoGateReason: 'needs root',
      sudoGateHint: null,
      resolveSudoGate: (approved: boolean) => {
        d.resolveSudoGate(approved);
        setSudoGateOpen(false);
      },
      pathGateOpen: false,
      pathGateTarget: '',
      pathGateReason: '',
      resolvePathGate: async () => {},
      requestHitlApproval: async () => null,
      requestPathApproval: async () => null,
      executeCommandSafely: async () => ({ success: true, stdout: '', stderr: '', status_code: 0 }),
      runShellCommandsInChat: async (_commands, messages) => [...messages],
    };
  }

  Object.assign(d, {
    useLlmPreferences,
    useChatSessionController,
    useGateAndShellController,
    desktop: {
      activeApp: 'Loading...',
      activeTitle: 'Loading...',
      clipboardSnippet: 'Empty',
      accessibilityGranted: true,
      requestPermissions: () => {},
      testElevation: () => {},
    },
    pickAttachments: async () => d.picks.shift() ?? [],
    OnboardingWizard: ({ onComplete }) => (
      <div role="dialog" aria-label="Onboarding">
        <button
          type="button"
          onClick={() =>
            onComplete({ provider: 'local', ollamaUrl: 'http://10.0.0.2:11434', cloudModel: 'deepseek-chat', localModel: 'qwen' })
          }
        >
          Finish
        </button>
      </div>
    ),
    SudoGateDialog: ({ open, onDeny }) =>
      open ? (
        <div role="dialog" aria-label="Review command">
          <button type="button" onClick={onDeny}>
            Deny
          </button>
        </div>
      ) : null,
    ChatsPane: ({ onNewChat, onSideChange }) => (
      <aside aria-label="Chats">
        <button type="button" onClick={onNewChat}>
          New chat
        </button>
        <button type="button" onClick={() => onSideChange('left')}>
          Move left
        </button>
      </aside>
    ),
    ChatView: (p) => {
      d.viewRenders++;
      return (
        <section aria-label="Chat">
          <DraftField draft={p.draft} />
          <button type="button" onClick={p.onAddAttachments}>
            Attach
          </button>
          <ul aria-label="Pending">
            {p.pendingAttachments.map((a) => (
              <li key={a.id}>
                {a.path}
                <button type="button" onClick={() => p.onRemoveAttachment(a.id)}>
                  Remove {a.id}
                </button>
              </li>
            ))}
          </ul>
          <output aria-label="Thinking">{p.thinkingText}</output>
          <output aria-label="Suggestions">{p.suggestionChips.join(',')}</output>
          <output aria-label="Compact">{String(p.isTrayCompact)}</output>
        </section>
      );
    },
    SettingsPane: ({ open, onClose }) =>
      open ? (
        <section aria-label="Settings pane">
          <button type="button" onClick={onClose}>
            Close settings
          </button>
        </section>
      ) : null,
  } satisfies Partial<Doubles>);
  fakes.current = d;
  return d;
}

let fake: FakeBridge;
let log: string[];

function bridge() {
  log = [];
  const record =
    <R,>(name: string, answer: (args: Record<string, unknown>) => R) =>
    (args: Record<string, unknown>) => {
      log.push(name);
      return answer(args);
    };
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_platform_info: record('get_platform_info', () => linux),
    get_window_mode: record('get_window_mode', () => 'panel'),
    has_llm_configured: record('has_llm_configured', () => true),
    get_chat_store: record('get_chat_store', () => ({ active_id: null, sessions: [] })),
    check_for_updates: record('check_for_updates', () => ({ available: false })),
    set_window_mode: record('set_window_mode', (args) => args.mode),
    shell_session_interrupt: record('shell_session_interrupt', () => null),
  };
  fake = installFakeBridge(handlers as FakeHandlers);
  const subscribe = (args: { event: string; handler: number }) => {
    log.push(`listen:${args.event}`);
    return args.handler;
  };
  fake.handle('plugin:event|listen', subscribe);
}

const root = () => document.querySelector<HTMLElement>('#root-under-test > div')!;

function mount(d: Doubles = doubles()) {
  fakes.current = d;
  const host = document.createElement('div');
  host.id = 'root-under-test';
  document.body.appendChild(host);
  return render(<AppRoot />, { container: host });
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  delete document.documentElement.dataset.platform;
  fakeColourScheme(true);
  bridge();
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('start-up', () => {
  it('shows only the background until the model preferences are loaded, in the same container', async () => {
    const gate = deferred();
    const d = doubles({ llmInit: () => gate.promise });
    mount(d);
    await flush();
    const container = root();
    expect(container.className).toBe('app-container');
    expect(container.dataset.theme).toBe('dark');
    expect([...container.children].map((c) => c.className)).toEqual(['vizazu-gradient-bg']);
    const background = container.firstElementChild;
    expect(screen.queryByRole('banner')).toBeNull();
    // The chat store does not wait for the preferences.
    expect(fake.callsOf('get_chat_store')).toHaveLength(1);

    gate.resolve();
    await flush();
    expect(root()).toBe(container);
    // The glow holds on to this layer for the root's life.
    expect(container.firstElementChild).toBe(background);
    expect(container.className).toContain('framed');
    expect(screen.getByRole('banner', { name: 'Window toolbar' })).toBeTruthy();
  });

  it('issues its calls in order, the chat store with the preferences and the update check after both', async () => {
    localStorage.setItem('wrenly_auto_check_updates', 'true');
    localStorage.setItem('wrenly_update_channel', 'beta');
    const original = window.addEventListener.bind(window);
    vi.spyOn(window, 'addEventListener').mockImplementation((type: string, ...rest: unknown[]) => {
      if (type === 'keydown') log.push('keydown');
      (original as (...a: unknown[]) => void)(type, ...rest);
    });
    mount();
    await flush();
    await flush();
    expect(log).toEqual([
      'listen:shell-output',
      'listen:shell-run-progress',
      'get_platform_info',
      'has_llm_configured',
      'get_chat_store',
      'listen:menu-open-settings',
      'listen:menu-open-knowledge',
      'listen:menu-show-about',
      'listen:menu-new-chat',
      'listen:menu-cycle-theme',
      'get_window_mode',
      'listen:window-mode-changed',
      'keydown',
      'check_for_updates',
    ]);
    expect(updateChecks()).toEqual([{ channel: 'beta' }]);
    expect(document.documentElement.dataset.platform).toBe('linux');
    expect(localStorage.getItem('wrenly_theme')).toBe('system');
  });

  it.each([
    ['absent', null, false],
    ['"false"', 'false', false],
    ['"true" without a channel', 'true', true],
  ])('checks for updates only when the switch is on (%s)', async (_name, stored, checks) => {
    if (stored !== null) localStorage.setItem('wrenly_auto_check_updates', stored);
    mount();
    await flush();
    await flush();
    expect(updateChecks()).toEqual(checks ? [{ channel: 'stable' }] : []);
  });

  it('ignores a failed update check and shows nothing for it', async () => {
    localStorage.setItem('wrenly_auto_check_updates', 'true');
    fake.handle('check_for_updates', () =>
      Promise.reject('Failed to fetch release manifest'),
    );
    mount();
    await flush();
    await flush();
    expect(updateChecks()).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    [
      'a payload',
      '{"code":"keychain","message":"Secret Service unavailable","detail":null,"hint":"Unlock your keyring."}',
      ['Secret Service unavailable', 'Unlock your keyring.', 'keychain'],
    ],
    ['a plain sentence', 'poisoned lock: another task failed inside', ['Execution failed: poisoned lock: another task failed inside', null, '']],
  ])('shows an error instead of an empty window when loading the preferences fails with %s', async (_name, rejection, [message, hint, code]) => {
    mount(doubles({ llmInit: () => Promise.reject(rejection) }));
    await flush();
    await flush();
    const banner = screen.getByRole('alert');
    expect(banner.querySelector('.agent-error-banner-message')?.textContent).toBe(message);
    expect(banner.querySelector('.agent-error-hint')?.textContent ?? null).toBe(hint);
    expect(banner.querySelector('.agent-error-code')?.textContent).toBe(code);
    expect(root().className).toBe('app-container');
    expect(screen.queryByRole('banner')).toBeNull();
  });

  it('shows a failed chat-store load in the full view and skips the update check', async () => {
    localStorage.setItem('wrenly_auto_check_updates', 'true');
    const d = doubles({ chatInit: () => Promise.reject('{"code":"ChatStore","message":"Chat store is corrupt"}') });
    mount(d);
    await flush();
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('Chat store is corrupt');
    expect(screen.getByRole('banner', { name: 'Window toolbar' })).toBeTruthy();
    expect(updateChecks()).toEqual([]);
  });

  it('shows a failed chat-store save from the session controller', async () => {
    mount(doubles({ storeError: '{"code":"fs","message":"Could not save chat store.","retryable":false}' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('Could not save chat store.');
  });

  it('after a failed platform read shows the frame with the macOS spacer', async () => {
    fake.handle('get_platform_info', () => Promise.reject('Command get_platform_info not found'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    mount();
    await flush();
    expect(root().className).toBe('app-container framed mode-panel titlebar-integrated platform-unknown view-compact');
    expect(document.querySelector('.titlebar-leading-macos')).not.toBeNull();
    expect(screen.getByRole('toolbar', { name: 'Window layout' })).toBeTruthy();
    expect(errors).toHaveBeenCalledWith('Could not read the platform information:', 'Command get_platform_info not found');
  });

  it('keeps the page when local storage refuses every write', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mount();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Toggle theme' }));
    expect(screen.getByRole('button', { name: 'Toggle theme' }).getAttribute('title')).toBe('Theme: light');
    expect(screen.getByRole('region', { name: 'Chat' })).toBeTruthy();
  });
});

describe('layout', () => {
  it.each<[WindowMode, string, PlatformInfo | null, string]>([
    ['panel', 'linux', linux, 'app-container framed mode-panel titlebar-integrated platform-linux view-compact'],
    ['floating', 'linux', linux, 'app-container framed mode-floating titlebar-integrated platform-linux view-expanded'],
    ['windowed', 'linux', linux, 'app-container framed mode-windowed titlebar-integrated platform-linux view-expanded native-menu-chrome hide-integrated-titlebar'],
    ['fullscreen', 'linux', linux, 'app-container framed mode-fullscreen titlebar-integrated platform-linux view-expanded native-menu-chrome'],
    ['windowed', 'macos', { ...linux, os: 'macos', hideInAppTitlebarWhenWindowed: false }, 'app-container framed mode-windowed titlebar-integrated platform-macos view-expanded native-menu-chrome'],
    ['windowed', 'an unknown platform', null, 'app-container framed mode-windowed titlebar-integrated platform-unknown view-expanded native-menu-chrome'],
  ])('%s mode on %s', (mode, _os, info, classes) => {
    expect(layoutClasses(mode, info)).toBe(classes);
  });

  it('follows the window mode events, ignores bogus ones, and offers the skip link outside panel mode', async () => {
    mount();
    await flush();
    const compact = () => screen.getByRole('status', { name: 'Compact' }).textContent;
    expect(root().className).toContain('mode-panel');
    expect(compact()).toBe('true');
    expect(document.querySelector('.skip-link')).toBeNull();

    act(() => fake.emit('window-mode-changed', 'windowed'));
    expect(root().className).toContain('mode-windowed');
    expect(root().className).toContain('hide-integrated-titlebar');
    expect(compact()).toBe('false');
    const skip = document.querySelector<HTMLAnchorElement>('a.skip-link')!;
    expect([skip.getAttribute('href'), skip.textContent]).toEqual(['#wrenly-main-content', 'Skip to main content']);
    const pane = document.getElementById('wrenly-main-content')!;
    expect([pane.className, pane.tabIndex]).toEqual(['content-pane', -1]);

    for (const bogus of ['Panel', 'maximised', 3, null]) act(() => fake.emit('window-mode-changed', bogus as WindowMode));
    expect(root().className).toContain('mode-windowed');
  });

  it('switches the mode through a chip and puts the rail on the side the chats pane reports', async () => {
    localStorage.setItem('wrenly_sidebar_side', 'right');
    mount();
    await flush();
    expect(document.querySelector('.main-layout')?.className).toBe('main-layout rail-right');
    fireEvent.click(screen.getByRole('button', { name: 'Pop out' }));
    await flush();
    expect(fake.callsOf('set_window_mode')).toEqual([{ mode: 'floating', anchorTray: false }]);
    expect(root().className).toContain('mode-floating');
    fireEvent.click(screen.getByRole('button', { name: 'Move left' }));
    expect(document.querySelector('.main-layout')?.className).toBe('main-layout rail-left');
  });
});

describe('events and overlays', () => {
  const settingsActive = () => screen.getByRole('button', { name: 'Settings' }).classList.contains('active');
  const knowledgeActive = () => screen.getByRole('button', { name: 'Knowledge and skills' }).classList.contains('active');

  it('opens settings, knowledge and About from the menu events, settings and knowledge excluding each other', async () => {
    mount();
    await flush();
    act(() => fake.emit('menu-open-settings'));
    expect([settingsActive(), knowledgeActive()]).toEqual([true, false]);
    expect(await screen.findByRole('region', { name: 'Settings pane' })).toBeTruthy();

    act(() => fake.emit('menu-open-knowledge'));
    expect([settingsActive(), knowledgeActive()]).toEqual([false, true]);
    expect(screen.queryByRole('region', { name: 'Settings pane' })).toBeNull();
    const pane = document.querySelector('.overlay-pane.knowledge-pane')!;
    expect(pane.querySelector('.app-title')?.textContent).toBe('Knowledge & skills');
    await screen.findByText('knowledge files');
    expect(pane.querySelector('.overlay-pane-body')?.textContent).toBe('knowledge files');

    fireEvent.click(screen.getByRole('button', { name: 'Close knowledge' }));
    expect(document.querySelector('.knowledge-pane')).toBeNull();

    act(() => fake.emit('menu-show-about'));
    expect(await screen.findByRole('dialog', { name: 'Wrenly' })).toBeTruthy();
  });

  it('cycles the theme on the menu event', async () => {
    mount();
    await flush();
    const theme = () => screen.getByRole('button', { name: 'Toggle theme' }).getAttribute('title');
    expect(theme()).toBe('Theme: system');
    act(() => fake.emit('menu-cycle-theme'));
    expect(theme()).toBe('Theme: light');
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(root().dataset.theme).toBe('light');
  });

  it('closes one thing per Escape: the gate first, then settings', async () => {
    const d = doubles();
    mount(d);
    await flush();
    act(() => fake.emit('menu-open-settings'));
    act(() => d.setSudoOpen.current(true));
    expect(screen.getByRole('dialog', { name: 'Review command' })).toBeTruthy();

    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Escape' });
    expect(d.resolveSudoGate.mock.calls).toEqual([[false]]);
    expect(settingsActive()).toBe(true);

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(settingsActive()).toBe(false);
    expect(d.resolveSudoGate).toHaveBeenCalledTimes(1);
  });

  it('turns the shortcuts off while About is open and closes it on Escape', async () => {
    pretendRendered();
    const d = doubles();
    mount(d);
    await flush();
    act(() => fake.emit('menu-show-about'));
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    expect(d.handleNewChat).not.toHaveBeenCalled();
    expect(settingsActive()).toBe(false);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Wrenly' })).toBeNull();

    act(() => fake.emit('menu-open-knowledge'));
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    expect([settingsActive(), knowledgeActive()]).toEqual([true, false]);
    fireEvent.keyDown(window, { key: 'K', ctrlKey: true, shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Message' }));
  });

  it('applies a finished onboarding to the model preferences and hides the wizard', async () => {
    const d = doubles();
    mount(d);
    await flush();
    act(() => d.llm.current!.setShowOnboarding(true));
    fireEvent.click(await screen.findByRole('button', { name: 'Finish' }));
    const llm = d.llm.current!;
    expect(llm.setApiType).toHaveBeenCalledWith('local');
    expect(llm.setOllamaUrl).toHaveBeenCalledWith('http://10.0.0.2:11434');
    expect(llm.setSelectedModel).toHaveBeenCalledWith('deepseek-chat');
    expect(llm.setLocalModel).toHaveBeenCalledWith('qwen');
    expect(llm.refreshLlmAvailability).toHaveBeenCalledWith('http://10.0.0.2:11434');
    expect([localStorage.getItem('wrenly_provider'), localStorage.getItem('wrenly_model'), localStorage.getItem('wrenly_local_model')]).toEqual([
      'local',
      'deepseek-chat',
      'qwen',
    ]);
    expect(screen.queryByRole('dialog', { name: 'Onboarding' })).toBeNull();
  });

  it('releases every subscription when it goes away', async () => {
    const { unmount } = mount();
    await flush();
    const subscribed = fake.callsOf('plugin:event|listen').map((a) => [a.event, a.handler]);
    expect(subscribed).toHaveLength(8);
    unmount();
    await flush();
    expect(fake.callsOf('plugin:event|unlisten').map((a) => [a.event, a.eventId])).toEqual(subscribed);
  });
});

describe('new chat and attachments', () => {
  async function withTwoPending() {
    const d = doubles();
    d.picks.push([attachment('a1', '/stage/a.txt'), attachment('b1', '/stage/b.txt')]);
    mount(d);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    await flush();
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'draft' } });
    act(() => fake.emit('menu-open-settings'));
    return d;
  }

  it.each<[string, () => void]>([
    ['the menu event', () => act(() => fake.emit('menu-new-chat'))],
    ['Ctrl+N', () => fireEvent.keyDown(window, { key: 'n', ctrlKey: true })],
    ['the chats pane', () => fireEvent.click(screen.getByRole('button', { name: 'New chat' }))],
  ])('from %s removes the staged files, clears the composer, creates the chat and closes the panes', async (_name, trigger) => {
    const d = await withTwoPending();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    trigger();
    await flush();
    expect(d.removeStaged.mock.calls).toEqual([[['/stage/a.txt', '/stage/b.txt']]]);
    expect(d.handleNewChat).toHaveBeenCalledTimes(1);
    expect(d.handleNewChat.mock.calls[0][0].map((a: ChatAttachment) => a.id)).toEqual(['a1', 'b1']);
    expect(screen.queryAllByRole('listitem')).toHaveLength(0);
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLInputElement).value).toBe('');
    expect(screen.queryByRole('region', { name: 'Settings pane' })).toBeNull();
  });

  it('re-renders only the composer for a typed key', async () => {
    const d = doubles();
    mount(d);
    await flush();
    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLInputElement;
    const before = d.viewRenders;
    for (const text of ['h', 'he', 'hel']) fireEvent.change(field, { target: { value: text } });
    expect(field.value).toBe('hel');
    expect(d.viewRenders).toBe(before);
  });

  it('keeps one pending attachment per path and removes a dropped one with its staged file', async () => {
    const d = doubles();
    d.picks.push([attachment('a1', '/stage/a.txt')], [attachment('a2', '/stage/a.txt'), attachment('c1', '/stage/c.txt'), attachment('c2', '/stage/c.txt')], []);
    mount(d);
    await flush();
    for (let i = 0; i < 3; i++) {
      fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
      await flush();
    }
    expect(screen.getAllByRole('listitem').map((li) => li.firstChild?.textContent)).toEqual(['/stage/a.txt', '/stage/c.txt']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove a1' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(d.removeStaged.mock.calls).toEqual([[['/stage/a.txt']]]);
  });

  it('writes a failed pick to the console and changes nothing', async () => {
    const d = doubles();
    d.pickAttachments = () => Promise.reject('Attach at most 10 files at once.');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    mount(d);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    await flush();
    expect(errors).toHaveBeenCalledWith('Attach files:', 'Attach at most 10 files at once.');
    expect(screen.queryAllByRole('listitem')).toHaveLength(0);
  });
});

describe('thinking text', () => {
  it('follows shell output and progress events, sharing the output buffer', async () => {
    const d = doubles();
    mount(d);
    await flush();
    const thinking = () => screen.getByRole('status', { name: 'Thinking' }).textContent;
    const forty = Array.from({ length: 40 }, (_, i) => `out ${i + 1}`);
    act(() => fake.emit('shell-output', { chunk: forty.join('\n') + '\n', stream: 'stdout' }));
    expect(thinking()).toBe(forty.slice(29).join('\n'));
    act(() => fake.emit('shell-output', { chunk: '\n\n', stream: 'stdout' }));
    expect(thinking()).toBe(forty.slice(31).join('\n'));
    act(() => fake.emit('shell-run-progress', { phase: 'running', command: 'make', exit_code: null, message: null }));
    expect(thinking()).toBe('Running: make');
    act(() => fake.emit('shell-run-progress', { phase: 'completed', command: 'make', exit_code: 0, message: null }));
    expect(thinking()).toBe('Running: make');

    // The command runners empty the shared buffer before each command.
    d.gateInputs.current!.shellOutput.current = '';
    act(() => fake.emit('shell-output', { chunk: 'fresh', stream: 'stdout' }));
    expect(thinking()).toBe('fresh');
  });

  it('draws suggestions at start', async () => {
    mount();
    await flush();
    expect(screen.getByRole('status', { name: 'Suggestions' }).textContent).toBe('a,b,c');
  });
});

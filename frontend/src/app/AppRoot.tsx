import { useEffect, useRef, useState } from 'react';
import { BookOpen, X } from 'lucide-react';
import { listen, type UnlistenFn } from '../ipc';
import { AboutDialog } from './AboutDialog';
import { AgentErrorBanner } from './AgentErrorBanner';
import { AppTitleBar } from './AppTitleBar';
import { BackgroundLayer } from './BackgroundLayer';
import { CursorGlow } from './CursorGlow';
import { rejectionPayload } from './errors';
import { focusComposer, useKeyboardShortcuts } from './KeyboardShortcuts';
import { layoutClasses } from './layout';
import {
  neighbours as pluggedIn,
  type ChatAttachment,
  type Neighbours,
  type OnboardingResult,
  type RailSide,
  type ShellOutputBuffer,
} from './neighbours';
import { getAutoCheckUpdates, getUpdateChannel, setCloudModel, setLocalModel, setProvider } from './PreferenceStore';
import { useThemeController } from './ThemeController';
import { appendOutput, thinkingFromOutput, thinkingFromProgress } from './thinkingText';
import {
  getPlatformInfo,
  onWindowModeChanged,
  panelModeTitle,
  readWindowMode,
  type PlatformInfo,
  type WindowMode,
} from './windowShell';

const MENU_EVENTS = [
  'menu-open-settings',
  'menu-open-knowledge',
  'menu-show-about',
  'menu-new-chat',
  'menu-cycle-theme',
] as const;

type MenuEvent = (typeof MENU_EVENTS)[number];

export interface AppRootProps {
  /** The neighbouring modules; the ones plugged in by default unless a caller gives its own. */
  neighbours?: Neighbours;
}

export function AppRoot({ neighbours: given }: AppRootProps) {
  // Fixed for the life of the root, so the controllers below are always the same hooks.
  const [n] = useState<Neighbours>(() => given ?? pluggedIn);
  const container = useRef<HTMLDivElement>(null);

  const [isThinking, setIsThinking] = useState(false);
  const [input, setInput] = useState('');
  const [pendingAttachments, setPendingAttachments] = useState<ChatAttachment[]>([]);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [knowledgeOpen, setKnowledgeOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [railSide, setRailSide] = useState<RailSide>(() => n.readSidebarSide?.() ?? 'left');
  const [thinkingText, setThinkingText] = useState('');
  const [windowMode, setWindowMode] = useState<WindowMode>('panel');
  const [platformInfo, setPlatformInfo] = useState<PlatformInfo | null>(null);
  const [suggestionChips, setSuggestionChips] = useState<string[]>(() => n.pickSuggestionChips?.(3) ?? []);
  const [startupError, setStartupError] = useState<{ error: unknown } | null>(null);
  const shellOutput = useRef('') as ShellOutputBuffer;

  // Controllers, in their order of creation.
  const theme = useThemeController();
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const glow = new CursorGlow(el);
    glow.start();
    return () => glow.stop();
  }, []);
  const llm = n.useLlmPreferences ? n.useLlmPreferences() : null;
  const prefsLoaded = llm ? llm.prefsLoaded : true;
  const chat = n.useChatSessionController ? n.useChatSessionController(prefsLoaded, isThinking) : null;
  const gate =
    n.useGateAndShellController && llm
      ? n.useGateAndShellController({
          ollamaUrl: llm.ollamaUrl,
          provider: llm.apiType,
          localModel: llm.localModel,
          setThinkingText,
          shellOutput,
        })
      : null;
  const desktop = n.useDesktopContextPoller ? n.useDesktopContextPoller(platformInfo) : null;
  const submit =
    n.useChatSubmitController && chat && llm && gate && desktop
      ? n.useChatSubmitController({
          messages: chat.messages,
          setMessages: chat.setMessages,
          persistCurrentChat: chat.persistCurrentChat,
          input,
          setInput,
          pendingAttachments,
          setPendingAttachments,
          isThinking,
          setIsThinking,
          setThinkingText,
          provider: llm.apiType,
          cloudModel: llm.selectedModel,
          localModel: llm.localModel,
          ollamaUrl: llm.ollamaUrl,
          activeApp: desktop.activeApp,
          activeTitle: desktop.activeTitle,
          clipboardSnippet: desktop.clipboardSnippet,
          shellCwd: gate.shellCwd,
          setShellCwd: gate.setShellCwd,
          shellOutput,
          executeCommandSafely: gate.executeCommandSafely,
          runShellCommandsInChat: gate.runShellCommandsInChat,
          requestHitlApproval: gate.requestHitlApproval,
          requestPathApproval: gate.requestPathApproval,
        })
      : null;

  const isPanel = windowMode === 'panel';
  const showWelcome = !(chat?.hasUserMessages ?? false) && !isThinking;
  const activeSessionId = chat?.activeSessionId ?? null;
  const onboardingShown = Boolean(llm?.showOnboarding && n.OnboardingWizard);

  const closePanes = () => {
    setSettingsOpen(false);
    setKnowledgeOpen(false);
  };
  const openSettings = () => {
    setSettingsOpen(true);
    setKnowledgeOpen(false);
  };
  const openKnowledge = () => {
    setKnowledgeOpen(true);
    setSettingsOpen(false);
  };

  const removeStaged = (paths: string[]) => {
    n.removeStagedAttachments?.(paths).catch((err) => console.error('Remove staged attachments:', err));
  };

  // Acts on the attachments pending when it runs, whichever trigger started it.
  const startNewChat = async () => {
    const pending = latest.current.pendingAttachments;
    if (pending.length > 0) {
      removeStaged(pending.map((a) => a.path));
    }
    setPendingAttachments([]);
    setInput('');
    const session = latest.current.chat;
    if (session) {
      try {
        await session.handleNewChat(pending, () => setPendingAttachments([]));
      } catch (err) {
        console.error('New chat:', err);
        return;
      }
    }
    closePanes();
  };

  const completeOnboarding = (result: OnboardingResult) => {
    const prefs = latest.current.llm;
    if (!prefs) return;
    prefs.setApiType(result.provider);
    prefs.setOllamaUrl(result.ollamaUrl);
    prefs.setSelectedModel(result.cloudModel);
    prefs.setLocalModel(result.localModel);
    try {
      setProvider(result.provider);
      setCloudModel(result.cloudModel);
      setLocalModel(result.localModel);
    } catch (err) {
      console.error('Could not store the model choice:', err);
    }
    prefs.setShowOnboarding(false);
    prefs.refreshLlmAvailability(result.ollamaUrl).catch((err) => console.error('Refresh model availability:', err));
  };

  const addAttachments = async () => {
    if (!n.pickAttachments) return;
    let picked: ChatAttachment[];
    try {
      picked = await n.pickAttachments();
    } catch (err) {
      console.error('Attach files:', err);
      return;
    }
    if (picked.length === 0) return;
    setPendingAttachments((current) => {
      const known = new Set(current.map((a) => a.path));
      const added: ChatAttachment[] = [];
      for (const a of picked) {
        if (known.has(a.path)) continue;
        known.add(a.path);
        added.push(a);
      }
      return added.length > 0 ? [...current, ...added] : current;
    });
  };

  const removeAttachment = (id: string) => {
    const gone = latest.current.pendingAttachments.find((a) => a.id === id);
    setPendingAttachments((current) => current.filter((a) => a.id !== id));
    if (gone) {
      removeStaged([gone.path]);
    }
  };

  const stopThinking = () => {
    n.ShellClient?.interruptShell().catch((err) => console.error('Interrupt shell:', err));
    setIsThinking(false);
    setThinkingText('');
  };

  // Closes exactly one thing per press.
  const handleEscape = () => {
    if (gate?.sudoGateOpen) {
      gate.resolveSudoGate(false);
    } else if (gate?.pathGateOpen) {
      gate.resolvePathGate(false);
    } else if (aboutOpen) {
      setAboutOpen(false);
    } else if (onboardingShown) {
      llm?.setShowOnboarding(false);
    } else if (settingsOpen) {
      setSettingsOpen(false);
    } else if (knowledgeOpen) {
      setKnowledgeOpen(false);
    }
  };

  // Native events arrive later; their handlers act on the state current at that time.
  const latest = useRef({ pendingAttachments, chat, llm, startNewChat, cycleTheme: theme.cycleTheme });
  latest.current = { pendingAttachments, chat, llm, startNewChat, cycleTheme: theme.cycleTheme };

  // Start-up, after the first render. 1: the theme controller and the glow above.
  // 2: a fresh draw of suggestions whenever the welcome state begins or the chat changes.
  useEffect(() => {
    if (showWelcome && n.pickSuggestionChips) {
      setSuggestionChips(n.pickSuggestionChips(3));
    }
  }, [n, showWelcome, activeSessionId]);

  // 3 to 7, issued together.
  useEffect(() => {
    let alive = true;
    const subscriptions: Promise<UnlistenFn>[] = [];
    const keep = (what: string, subscription: Promise<UnlistenFn>) => {
      subscriptions.push(subscription);
      subscription.catch((err) => console.error(`Could not subscribe to ${what}:`, err));
    };

    const shell = n.ShellClient;
    if (shell) {
      keep(
        'shell output',
        shell.onShellOutput((chunk) => {
          if (!chunk) return;
          shellOutput.current = appendOutput(shellOutput.current, chunk);
          const text = thinkingFromOutput(shellOutput.current);
          if (text !== null) setThinkingText(text);
        }),
      );
      keep(
        'shell progress',
        shell.onShellRunProgress((event) => {
          const text = thinkingFromProgress(event);
          if (text !== null) setThinkingText(text);
        }),
      );
    }

    getPlatformInfo().then(
      (info) => {
        if (!alive) return;
        setPlatformInfo(info);
        document.documentElement.dataset.platform = info.os;
      },
      (err) => console.error('Could not read the platform information:', err),
    );

    void (async () => {
      try {
        const prefs = latest.current.llm;
        if (prefs) await prefs.initLlmPrefs();
        const session = latest.current.chat;
        if (session) await session.initChatStore();
      } catch (err) {
        if (alive) setStartupError({ error: err });
        return;
      }
      if (n.checkForUpdates && getAutoCheckUpdates()) {
        n.checkForUpdates(getUpdateChannel()).catch(() => {});
      }
    })();

    const onMenu = (event: MenuEvent) => {
      switch (event) {
        case 'menu-open-settings':
          openSettings();
          break;
        case 'menu-open-knowledge':
          openKnowledge();
          break;
        case 'menu-show-about':
          setAboutOpen(true);
          break;
        case 'menu-new-chat':
          void latest.current.startNewChat();
          break;
        case 'menu-cycle-theme':
          latest.current.cycleTheme();
          break;
      }
    };
    for (const event of MENU_EVENTS) {
      keep(event, listen(event, () => onMenu(event)));
    }

    readWindowMode().then(
      (mode) => {
        if (alive) setWindowMode(mode);
      },
      (err) => console.error('Could not read the window mode:', err),
    );
    keep('window mode changes', onWindowModeChanged(setWindowMode));

    return () => {
      alive = false;
      for (const subscription of subscriptions) {
        subscription.then((off) => off()).catch(() => {});
      }
    };
    // Subscribed once for the life of the root.
  }, []);

  // 8.
  useKeyboardShortcuts({
    onEscape: handleEscape,
    onFocusComposer: focusComposer,
    onOpenSettings: openSettings,
    onNewChat: () => void startNewChat(),
    allowShortcuts: !gate?.sudoGateOpen && !gate?.pathGateOpen && !onboardingShown && !aboutOpen,
  });

  const startupBanner = startupError && (
    <AgentErrorBanner payload={rejectionPayload(startupError.error)} className="startup-error" />
  );

  if (!prefsLoaded) {
    return (
      <div ref={container} className="app-container" data-theme={theme.resolved}>
        <BackgroundLayer />
        {startupBanner && <div className="startup-error-view">{startupBanner}</div>}
      </div>
    );
  }

  const { OnboardingWizard, SudoGateDialog, PathGateDialog, ChatsPane, ChatView, KnowledgePanel, SettingsPane } = n;

  return (
    <div ref={container} className={layoutClasses(windowMode, platformInfo)} data-theme={theme.resolved}>
      <BackgroundLayer />
      {(windowMode === 'windowed' || windowMode === 'fullscreen') && (
        <a href="#wrenly-main-content" className="skip-link">
          Skip to main content
        </a>
      )}
      {OnboardingWizard && llm?.showOnboarding && <OnboardingWizard onComplete={completeOnboarding} />}
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
      {SudoGateDialog && gate && (
        <SudoGateDialog
          open={gate.sudoGateOpen}
          command={gate.sudoGateCommand}
          reason={gate.sudoGateReason}
          hint={gate.sudoGateHint}
          onDeny={() => gate.resolveSudoGate(false)}
          onApprove={() => gate.resolveSudoGate(true)}
        />
      )}
      {PathGateDialog && gate && (
        <PathGateDialog
          open={gate.pathGateOpen}
          target={gate.pathGateTarget}
          reason={gate.pathGateReason}
          onDeny={() => gate.resolvePathGate(false)}
          onApprove={() => gate.resolvePathGate(true)}
        />
      )}
      <AppTitleBar
        platform={platformInfo?.os ?? 'macos'}
        windowMode={windowMode}
        panelModeTitle={panelModeTitle(platformInfo)}
        onWindowModeChange={setWindowMode}
        themeMode={theme.themeMode}
        onCycleTheme={theme.cycleTheme}
        knowledgeOpen={knowledgeOpen}
        onToggleKnowledge={() => {
          setKnowledgeOpen((open) => !open);
          setSettingsOpen(false);
        }}
        settingsOpen={settingsOpen}
        onToggleSettings={() => {
          setSettingsOpen((open) => !open);
          setKnowledgeOpen(false);
        }}
      />
      <div className={railSide === 'right' ? 'main-layout rail-right' : 'main-layout rail-left'}>
        {ChatsPane && chat && (
          <ChatsPane
            sessions={chat.chatSessions}
            activeId={chat.activeSessionId}
            knowledgeOpen={knowledgeOpen}
            forceCollapsed={isPanel}
            onNewChat={() => void startNewChat()}
            onSelectChat={(id) => {
              chat.handleSelectChat(id).then(closePanes, (err) => console.error('Select chat:', err));
            }}
            onDeleteChat={(id) => {
              chat.handleDeleteChat(id).catch((err) => console.error('Delete chat:', err));
            }}
            onOpenKnowledge={openKnowledge}
            onSideChange={setRailSide}
          />
        )}
        <div id="wrenly-main-content" className="content-pane" tabIndex={-1}>
          {startupBanner}
          {chat?.storeError != null && (
            <AgentErrorBanner payload={rejectionPayload(chat.storeError)} className="startup-error" />
          )}
          {ChatView && chat && llm && desktop && submit && (
            <ChatView
              messages={chat.messages}
              activeSessionId={chat.activeSessionId}
              showWelcome={showWelcome}
              isTrayCompact={isPanel}
              isThinking={isThinking}
              thinkingText={thinkingText}
              onStopThinking={stopThinking}
              suggestionChips={suggestionChips}
              onSuggestionClick={setInput}
              input={input}
              onInputChange={setInput}
              onSubmit={submit.handleSubmit}
              onDirectCommand={submit.handleDirectCommand}
              pendingAttachments={pendingAttachments}
              onAddAttachments={() => void addAttachments()}
              onRemoveAttachment={removeAttachment}
              apiType={llm.apiType}
              llmAvailability={llm.llmAvailability}
              headerModelValue={llm.headerModelValue}
              onProviderChange={llm.handleProviderChange}
              onModelChange={llm.handleModelChange}
              activeApp={desktop.activeApp}
              activeTitle={desktop.activeTitle}
              clipboardSnippet={desktop.clipboardSnippet}
              accessibilityGranted={desktop.accessibilityGranted}
              onRequestPermissions={desktop.requestPermissions}
            />
          )}
          {knowledgeOpen && (
            <div className="overlay-pane knowledge-pane">
              <div className="overlay-pane-header">
                <div className="header-left">
                  <BookOpen size={16} aria-hidden="true" style={{ color: 'var(--color-accent)' }} />
                  <h2 className="app-title">Knowledge &amp; skills</h2>
                </div>
                <button
                  type="button"
                  className="icon-btn"
                  title="Close knowledge"
                  aria-label="Close knowledge"
                  onClick={() => setKnowledgeOpen(false)}
                >
                  <X size={16} aria-hidden="true" />
                </button>
              </div>
              <div className="overlay-pane-body">{KnowledgePanel && <KnowledgePanel />}</div>
            </div>
          )}
          {SettingsPane && llm && gate && desktop && (
            <SettingsPane
              open={settingsOpen}
              onClose={() => setSettingsOpen(false)}
              onOpenAbout={() => setAboutOpen(true)}
              onOpenKnowledge={openKnowledge}
              onRerunOnboarding={() => llm.setShowOnboarding(true)}
              apiType={llm.apiType}
              headerModelValue={llm.headerModelValue}
              ollamaUrl={llm.ollamaUrl}
              localModel={llm.localModel}
              llmAvailability={llm.llmAvailability}
              shellCwd={gate.shellCwd}
              onShellReset={() => gate.setShellCwd(null)}
              onProviderChange={llm.handleProviderChange}
              onModelChange={llm.handleModelChange}
              onOllamaUrlChange={llm.saveOllamaUrl}
              onKeysChanged={() => llm.refreshLlmAvailability()}
              onAgentSettingsChanged={() => llm.refreshLlmAvailability()}
              platformInfo={platformInfo}
              accessibilityGranted={desktop.accessibilityGranted}
              onRequestPermissions={desktop.requestPermissions}
              onTestElevation={desktop.testElevation}
              resolvedTheme={theme.resolved}
            />
          )}
        </div>
      </div>
    </div>
  );
}

import { useEffect, useRef, useState } from 'react';
import { BookOpen, X } from 'lucide-react';
import { ChatView } from '../chat/ChatView';
import { ChatsPane } from '../chats/ChatsPane';
import { readSidebarSide, type RailSide } from '../chats/sidebarPrefs';
import { PathGateDialog } from '../gates/PathGateDialog';
import { SudoGateDialog } from '../gates/SudoGateDialog';
import { listen } from '../ipc';
import { AgentErrorBanner } from './AgentErrorBanner';
import { AppTitleBar } from './AppTitleBar';
import { BackgroundLayer } from './BackgroundLayer';
import { CursorGlow } from './CursorGlow';
import { AboutDialog, KnowledgePanel, OnboardingWizard, SettingsPane } from './deferredViews';
import { rejectionPayload } from './errors';
import { focusComposer, useKeyboardShortcuts } from './KeyboardShortcuts';
import { layoutClasses } from './layout';
import { subscriptionSet } from './subscriptions';
import { useThemeController } from './ThemeController';
import { useAppWiring } from './useAppWiring';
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

export function AppRoot() {
  const container = useRef<HTMLDivElement>(null);

  const [settingsOpen, setSettingsOpen] = useState(false);
  const [knowledgeOpen, setKnowledgeOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [railSide, setRailSide] = useState<RailSide>(readSidebarSide);
  const [windowMode, setWindowMode] = useState<WindowMode>('panel');
  const [platformInfo, setPlatformInfo] = useState<PlatformInfo | null>(null);
  const [startupError, setStartupError] = useState<{ error: unknown } | null>(null);

  // Controllers, in their order of creation.
  const theme = useThemeController();
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    // The background layer is the container's first child in every state of the root.
    const layer = el.querySelector<HTMLElement>(':scope > .vizazu-gradient-bg') ?? el;
    const glow = new CursorGlow(el, layer);
    glow.start();
    return () => glow.stop();
  }, []);
  const wiring = useAppWiring(platformInfo);
  const { llm, chat, gate, desktop, submit } = wiring;

  const isPanel = windowMode === 'panel';
  const onboardingShown = llm.showOnboarding;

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

  const startNewChat = async () => {
    if (await wiring.startNewChat()) closePanes();
  };

  // Closes exactly one thing per press.
  const handleEscape = () => {
    if (gate.sudoGateOpen) {
      gate.resolveSudoGate(false);
    } else if (gate.pathGateOpen) {
      gate.resolvePathGate(false);
    } else if (aboutOpen) {
      setAboutOpen(false);
    } else if (onboardingShown) {
      llm.setShowOnboarding(false);
    } else if (settingsOpen) {
      setSettingsOpen(false);
    } else if (knowledgeOpen) {
      setKnowledgeOpen(false);
    }
  };

  // Native events arrive later; their handlers act on the state current at that time.
  const latest = useRef({ startNewChat, cycleTheme: theme.cycleTheme });
  latest.current = { startNewChat, cycleTheme: theme.cycleTheme };

  // Start-up, after the first render: the theme controller and the glow above, then the
  // wiring's suggestion draw and shell subscriptions; then the calls below, issued together.
  useEffect(() => {
    let alive = true;
    const { keep, releaseAll } = subscriptionSet();

    getPlatformInfo().then(
      (info) => {
        if (!alive) return;
        setPlatformInfo(info);
        document.documentElement.dataset.platform = info.os;
      },
      (err) => console.error('Could not read the platform information:', err),
    );

    wiring.startUp().catch((err: unknown) => {
      if (alive) setStartupError({ error: err });
    });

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
      releaseAll();
    };
    // Subscribed once for the life of the root.
  }, []);

  // Last, the keyboard shortcuts.
  useKeyboardShortcuts({
    onEscape: handleEscape,
    onFocusComposer: focusComposer,
    onOpenSettings: openSettings,
    onNewChat: () => void startNewChat(),
    allowShortcuts: !gate.sudoGateOpen && !gate.pathGateOpen && !onboardingShown && !aboutOpen,
  });

  const startupBanner = startupError && (
    <AgentErrorBanner payload={rejectionPayload(startupError.error)} className="startup-error" />
  );

  if (!llm.prefsLoaded) {
    return (
      <div ref={container} className="app-container" data-theme={theme.resolved}>
        <BackgroundLayer />
        {startupBanner && <div className="startup-error-view">{startupBanner}</div>}
      </div>
    );
  }

  return (
    <div ref={container} className={layoutClasses(windowMode, platformInfo)} data-theme={theme.resolved}>
      <BackgroundLayer />
      {(windowMode === 'windowed' || windowMode === 'fullscreen') && (
        <a href="#wrenly-main-content" className="skip-link">
          Skip to main content
        </a>
      )}
      {llm.showOnboarding && <OnboardingWizard onComplete={wiring.completeOnboarding} />}
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
      <SudoGateDialog
        open={gate.sudoGateOpen}
        command={gate.sudoGateCommand}
        reason={gate.sudoGateReason}
        hint={gate.sudoGateHint}
        onDeny={() => gate.resolveSudoGate(false)}
        onApprove={() => gate.resolveSudoGate(true)}
      />
      <PathGateDialog
        open={gate.pathGateOpen}
        target={gate.pathGateTarget}
        reason={gate.pathGateReason}
        onDeny={() => gate.resolvePathGate(false)}
        onApprove={() => gate.resolvePathGate(true)}
      />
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
        <div id="wrenly-main-content" className="content-pane" tabIndex={-1}>
          {startupBanner}
          {chat.storeError != null && (
            <AgentErrorBanner payload={rejectionPayload(chat.storeError)} className="startup-error" />
          )}
          <ChatView
            messages={chat.messages}
            activeSessionId={chat.activeSessionId}
            showWelcome={wiring.showWelcome}
            isTrayCompact={isPanel}
            isThinking={wiring.isThinking}
            thinkingText={wiring.thinkingText}
            onStopThinking={wiring.stopThinking}
            suggestionChips={wiring.suggestionChips}
            onSuggestionClick={wiring.draft.set}
            draft={wiring.draft}
            onSubmit={submit.handleSubmit}
            onDirectCommand={submit.handleDirectCommand}
            pendingAttachments={wiring.pendingAttachments}
            onAddAttachments={() => void wiring.addAttachments()}
            onRemoveAttachment={wiring.removeAttachment}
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
              <div className="overlay-pane-body">
                <KnowledgePanel />
              </div>
            </div>
          )}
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
        </div>
      </div>
    </div>
  );
}

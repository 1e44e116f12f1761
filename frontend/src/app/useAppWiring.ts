// The controllers the root composes, the state they share with the views, and the root's
// operations on them: everything the root hands down but its own layout.
//
// The controllers are created in a fixed order, each given what the earlier ones hold:
// model preferences, chat session, gate and shell, desktop context, then the composer's submit.
import { useEffect, useRef, useState } from 'react';
import { createDraft, type Draft } from '../chat/draft';
import { pickSuggestions } from '../chat/suggestions';
import type { ChatAttachment } from '../chat/types';
import { useChatSubmitController, type ChatSubmitController } from '../chat/useChatSubmitController';
import { useChatSessionController, type ChatSessionController } from '../chats/useChatSessionController';
import { useDesktopContextPoller, type DesktopContextState } from '../context/useDesktopContextPoller';
import { useGateAndShellController, type GateAndShellController } from '../gates/useGateAndShellController';
import { pickAndStageAttachments, removeStagedAttachments } from '../knowledge/attachments';
import { useLlmPreferences, type LlmPreferences } from '../models/useLlmPreferences';
import type { OnboardingResult } from '../onboarding/OnboardingWizard';
import { interruptShell, onShellOutput, onShellRunProgress } from '../shell/shellClient';
import type { ShellOutputBuffer } from '../shell/types';
import { checkForUpdates } from '../updates/updatesClient';
import { getAutoCheckUpdates, getUpdateChannel, setCloudModel, setLocalModel, setProvider } from './PreferenceStore';
import { subscriptionSet } from './subscriptions';
import { appendOutput, thinkingFromOutput, thinkingFromProgress } from './thinkingText';
import type { PlatformInfo } from './windowShell';

const SUGGESTION_COUNT = 3;

export interface AppWiring {
  llm: LlmPreferences;
  chat: ChatSessionController;
  gate: GateAndShellController;
  desktop: DesktopContextState;
  submit: ChatSubmitController;
  /** The composer's text; the root reads it only where it acts on it. */
  draft: Draft;
  pendingAttachments: ChatAttachment[];
  isThinking: boolean;
  thinkingText: string;
  /** True while the chat has no message of the user's and nothing is being worked on. */
  showWelcome: boolean;
  suggestionChips: string[];
  /** Loads the model preferences and the chat store together; then checks for updates when that is on. */
  startUp(): Promise<void>;
  /** Drops the pending attachments and the draft, then creates a chat; false when that failed. */
  startNewChat(): Promise<boolean>;
  completeOnboarding(result: OnboardingResult): void;
  addAttachments(): Promise<void>;
  removeAttachment(id: string): void;
  stopThinking(): void;
}

function removeStaged(paths: string[]): void {
  removeStagedAttachments(paths).catch((err) => console.error('Remove staged attachments:', err));
}

export function useAppWiring(platformInfo: PlatformInfo | null): AppWiring {
  const [isThinking, setIsThinking] = useState(false);
  const [draft] = useState(createDraft);
  const [pendingAttachments, setPendingAttachments] = useState<ChatAttachment[]>([]);
  const [thinkingText, setThinkingText] = useState('');
  const [suggestionChips, setSuggestionChips] = useState<string[]>(() => pickSuggestions(SUGGESTION_COUNT));
  const shellOutput = useRef('') as ShellOutputBuffer;

  const llm = useLlmPreferences();
  const chat = useChatSessionController(llm.prefsLoaded, isThinking);
  const gate = useGateAndShellController({
    ollamaUrl: llm.ollamaUrl,
    provider: llm.apiType,
    localModel: llm.localModel,
    setThinkingText,
    shellOutput,
  });
  const desktop = useDesktopContextPoller(platformInfo);
  const submit = useChatSubmitController({
    messages: chat.messages,
    setMessages: chat.setMessages,
    persistCurrentChat: chat.persistCurrentChat,
    draft,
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
  });

  const showWelcome = !chat.hasUserMessages && !isThinking;

  // Native events and awaited calls act on the state current when they land.
  const latest = useRef({ pendingAttachments, chat, llm });
  latest.current = { pendingAttachments, chat, llm };

  // A fresh draw whenever the welcome state begins or the chat changes.
  useEffect(() => {
    if (showWelcome) setSuggestionChips(pickSuggestions(SUGGESTION_COUNT));
  }, [showWelcome, chat.activeSessionId]);

  // The thinking text follows the shell for the life of the root.
  useEffect(() => {
    const { keep, releaseAll } = subscriptionSet();
    keep(
      'shell output',
      onShellOutput((chunk) => {
        shellOutput.current = appendOutput(shellOutput.current, chunk);
        const text = thinkingFromOutput(shellOutput.current);
        if (text !== null) setThinkingText(text);
      }),
    );
    keep(
      'shell progress',
      onShellRunProgress((event) => {
        const text = thinkingFromProgress(event);
        if (text !== null) setThinkingText(text);
      }),
    );
    return releaseAll;
  }, []);

  // The chat store does not depend on the preferences: both are asked at once, so the chat
  // view's first render already holds the chat. A failure of the preferences is reported first.
  const startUp = async () => {
    const [prefs, store] = await Promise.allSettled([
      latest.current.llm.initLlmPrefs(),
      latest.current.chat.initChatStore(),
    ]);
    if (prefs.status === 'rejected') throw prefs.reason;
    if (store.status === 'rejected') throw store.reason;
    if (getAutoCheckUpdates()) {
      checkForUpdates(getUpdateChannel()).catch(() => {});
    }
  };

  // Acts on the attachments pending when it runs, whichever trigger started it.
  const startNewChat = async () => {
    const pending = latest.current.pendingAttachments;
    if (pending.length > 0) {
      removeStaged(pending.map((a) => a.path));
    }
    setPendingAttachments([]);
    draft.set('');
    try {
      await latest.current.chat.handleNewChat(pending, () => setPendingAttachments([]));
    } catch (err) {
      console.error('New chat:', err);
      return false;
    }
    return true;
  };

  const completeOnboarding = (result: OnboardingResult) => {
    const prefs = latest.current.llm;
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
    let picked: ChatAttachment[];
    try {
      picked = await pickAndStageAttachments();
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
    interruptShell().catch((err) => console.error('Interrupt shell:', err));
    setIsThinking(false);
    setThinkingText('');
  };

  return {
    llm,
    chat,
    gate,
    desktop,
    submit,
    draft,
    pendingAttachments,
    isThinking,
    thinkingText,
    showWelcome,
    suggestionChips,
    startUp,
    startNewChat,
    completeOnboarding,
    addAttachments,
    removeAttachment,
    stopThinking,
  };
}

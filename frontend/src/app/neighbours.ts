// The views and controllers of the other page folders that the root composes, each in one slot.
//
// A slot holds the real module once its folder exists, and null until then; the root renders
// nothing for a null slot. To plug a module in, import it here and put it in its slot of
// `neighbours`; the types below are what the root hands over and expects back.
//
// The root uses a controller only when the controllers it is given are there too, and a view
// only when the controllers that feed it are there:
//   useChatSessionController   (no other controller)
//   useGateAndShellController  needs useLlmPreferences
//   useDesktopContextPoller    (no other controller)
//   useChatSubmitController    needs chat session, LLM preferences, gate and shell, desktop context
//   OnboardingWizard           needs useLlmPreferences
//   SudoGateDialog, PathGateDialog  need useGateAndShellController
//   ChatsPane                  needs useChatSessionController
//   ChatView                   needs chat session, LLM preferences, desktop context, submit
//   SettingsPane               needs LLM preferences, gate and shell, desktop context
//   KnowledgePanel             (none)
import type { ComponentType, FormEvent } from 'react';
import type { AgentSettingsDto, ChatAttachment, ChatSession, ChatSessionSummary, UnlistenFn } from '../ipc';
import type { ChatViewMessage, PersistChat as PersistCurrentChat, SetChatMessages as SetMessages, StoredCommandResult } from '../chat/types';
import type { PathScope as PathGateScope } from '../gates/types';
import type { Provider, UpdateChannel } from './PreferenceStore';
import type { ResolvedTheme } from './ThemeController';
import type { ShellRunProgressEvent } from './thinkingText';
import type { PlatformInfo } from './windowShell';
import { ChatView } from '../chat/ChatView';
import { pickSuggestions } from '../chat/suggestions';
import { useChatSubmitController } from '../chat/useChatSubmitController';
import { ChatsPane } from '../chats/ChatsPane';
import { readSidebarSide } from '../chats/sidebarPrefs';
import { useChatSessionController } from '../chats/useChatSessionController';
import { pickAndStageAttachments, removeStagedAttachments } from '../knowledge/attachments';
import { KnowledgePanel } from '../knowledge/KnowledgePanel';
import { PathGateDialog } from '../gates/PathGateDialog';
import { SudoGateDialog } from '../gates/SudoGateDialog';
import { useGateAndShellController } from '../gates/useGateAndShellController';
import { ShellClient } from '../shell/shellClient';
import { useDesktopContextPoller } from '../context/useDesktopContextPoller';
import { OnboardingWizard } from '../onboarding/OnboardingWizard';
import { useLlmPreferences } from '../models/useLlmPreferences';
import { checkForUpdates } from '../updates/updatesClient';
import { SettingsPane } from '../settings/SettingsPane';

export type { ChatAttachment, ChatViewMessage, Provider, UpdateChannel };
export type RailSide = 'left' | 'right';

export type { ModelOption } from '../models/types';

/** The shell output buffer, shared by reference with the command runners. */
export interface ShellOutputBuffer {
  current: string;
}

/** Opens the Sudo Gate; a token on approval, null on denial or failure. Never rejects. */
export type RequestHitlApproval = (command: string, reason: string) => Promise<string | null>;
/** Opens the Path Gate; a token on approval, null on denial or failure. Never rejects. */
export type RequestPathApproval = (path: string, reason: string, scope?: PathGateScope) => Promise<string | null>;
/** Stop: once `signal` aborts, nothing further starts and a waiting Sudo Gate closes as denied. */
export interface StopOptions {
  signal?: AbortSignal;
}
/** Runs one command through the safety check and the Sudo Gate. */
export type ExecuteCommandSafely = (command: string, options?: StopOptions) => Promise<StoredCommandResult>;
/** Runs the commands of a local-model reply in the chat; resolves to the new message list. */
export type RunShellCommandsInChat = (
  commands: readonly string[],
  messages: readonly ChatViewMessage[],
  intents?: readonly string[],
  agentSettings?: AgentSettingsDto | null,
  options?: StopOptions,
) => Promise<ChatViewMessage[]>;
import type { LlmAvailability } from '../models/types';
export type { LlmAvailability };

export interface LlmPreferencesState {
  apiType: Provider;
  selectedModel: string;
  localModel: string;
  ollamaUrl: string;
  llmAvailability: LlmAvailability;
  headerModelValue: string;
  showOnboarding: boolean;
  setShowOnboarding(show: boolean): void;
  prefsLoaded: boolean;
  initLlmPrefs(): Promise<LlmAvailability>;
  refreshLlmAvailability(ollamaUrl?: string): Promise<LlmAvailability>;
  saveOllamaUrl(url: string): Promise<void>;
  handleProviderChange(provider: string): void;
  handleModelChange(model: string): void;
  setApiType(provider: Provider): void;
  setOllamaUrl(url: string): void;
  setSelectedModel(model: string): void;
  setLocalModel(model: string): void;
}

export interface ChatSessionState {
  messages: readonly ChatViewMessage[];
  setMessages: SetMessages;
  activeSessionId: string | null;
  chatSessions: readonly ChatSessionSummary[];
  persistCurrentChat: PersistCurrentChat;
  handleNewChat(attachments: ChatAttachment[], clear: () => void): Promise<ChatSession>;
  handleSelectChat(id: string): Promise<void>;
  handleDeleteChat(id: string): Promise<void>;
  initChatStore(): Promise<void>;
  hasUserMessages: boolean;
  /** The last failed chat-store operation, shown until one succeeds. */
  storeError?: unknown;
}

export interface GateAndShellInputs {
  ollamaUrl: string;
  provider: Provider;
  localModel: string;
  setThinkingText(text: string): void;
  shellOutput: ShellOutputBuffer;
}

export interface GateAndShellState {
  shellCwd: string | null;
  setShellCwd(cwd: string | null): void;
  sudoGateOpen: boolean;
  sudoGateCommand: string;
  sudoGateReason: string;
  sudoGateHint?: string | null;
  resolveSudoGate(approved: boolean): void;
  pathGateOpen: boolean;
  pathGateTarget: string;
  pathGateReason: string;
  resolvePathGate(approved: boolean): void;
  requestHitlApproval: RequestHitlApproval;
  requestPathApproval: RequestPathApproval;
  executeCommandSafely: ExecuteCommandSafely;
  runShellCommandsInChat: RunShellCommandsInChat;
}

export interface DesktopContextState {
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  accessibilityGranted: boolean;
  requestPermissions(): void;
  testElevation(): void;
}

export interface ChatSubmitInputs {
  messages: readonly ChatViewMessage[];
  setMessages: SetMessages;
  persistCurrentChat: PersistCurrentChat;
  input: string;
  setInput(text: string): void;
  pendingAttachments: ChatAttachment[];
  setPendingAttachments(list: ChatAttachment[]): void;
  isThinking: boolean;
  setIsThinking(thinking: boolean): void;
  setThinkingText(text: string): void;
  provider: Provider;
  cloudModel: string;
  localModel: string;
  ollamaUrl: string;
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  shellCwd: string | null;
  setShellCwd(cwd: string | null): void;
  shellOutput: ShellOutputBuffer;
  executeCommandSafely: ExecuteCommandSafely;
  runShellCommandsInChat: RunShellCommandsInChat;
  requestHitlApproval: RequestHitlApproval;
  requestPathApproval: RequestPathApproval;
}

export interface ChatSubmitState {
  handleSubmit(event: FormEvent): unknown;
  handleDirectCommand(): unknown;
}

export interface ShellClient {
  onShellOutput(cb: (chunk: string) => void): Promise<UnlistenFn>;
  onShellRunProgress(cb: (event: ShellRunProgressEvent) => void): Promise<UnlistenFn>;
  interruptShell(): Promise<unknown>;
}

export interface OnboardingResult {
  provider: Provider;
  ollamaUrl: string;
  cloudModel: string;
  localModel: string;
}

export interface OnboardingWizardProps {
  onComplete(result: OnboardingResult): void;
}

export interface SudoGateDialogProps {
  open: boolean;
  command: string;
  reason: string;
  hint?: string | null;
  onDeny(): void;
  onApprove(): void;
}

export interface PathGateDialogProps {
  open: boolean;
  target: string;
  reason: string;
  onDeny(): void;
  onApprove(): void;
}

export interface ChatsPaneProps {
  sessions: readonly ChatSessionSummary[];
  activeId: string | null;
  knowledgeOpen: boolean;
  forceCollapsed?: boolean;
  onNewChat(): void;
  onSelectChat(id: string): void;
  onDeleteChat(id: string): void;
  onOpenKnowledge(): void;
  onSideChange(side: RailSide): void;
}

export interface ChatViewProps {
  messages: readonly ChatViewMessage[];
  activeSessionId: string | null;
  showWelcome: boolean;
  isTrayCompact: boolean;
  isThinking: boolean;
  thinkingText: string;
  onStopThinking(): void;
  suggestionChips: readonly string[];
  onSuggestionClick(text: string): void;
  input: string;
  onInputChange(text: string): void;
  onSubmit(event: FormEvent): unknown;
  onDirectCommand(): unknown;
  pendingAttachments: readonly ChatAttachment[];
  onAddAttachments(): void;
  onRemoveAttachment(id: string): void;
  apiType: Provider;
  llmAvailability: LlmAvailability;
  headerModelValue: string;
  onProviderChange(provider: string): unknown;
  onModelChange(model: string): unknown;
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  accessibilityGranted: boolean;
  onRequestPermissions(): unknown;
}

export interface SettingsPaneProps {
  open: boolean;
  onClose(): void;
  onOpenAbout(): void;
  onOpenKnowledge(): void;
  onRerunOnboarding(): void;
  apiType: Provider;
  headerModelValue: string;
  ollamaUrl: string;
  localModel: string;
  llmAvailability: LlmAvailability;
  shellCwd: string | null;
  onShellReset(): void;
  onProviderChange(provider: string): unknown;
  onModelChange(model: string): unknown;
  onOllamaUrlChange(url: string): unknown;
  onKeysChanged(): unknown;
  onAgentSettingsChanged(): unknown;
  platformInfo: PlatformInfo | null;
  accessibilityGranted: boolean;
  onRequestPermissions(): unknown;
  onTestElevation(): unknown;
  resolvedTheme: ResolvedTheme;
}

export interface Neighbours {
  // Controllers (React hooks).
  useLlmPreferences: (() => LlmPreferencesState) | null;
  useChatSessionController: ((prefsLoaded: boolean, isThinking: boolean) => ChatSessionState) | null;
  useGateAndShellController: ((inputs: GateAndShellInputs) => GateAndShellState) | null;
  useDesktopContextPoller: ((platformInfo: PlatformInfo | null) => DesktopContextState) | null;
  useChatSubmitController: ((inputs: ChatSubmitInputs) => ChatSubmitState) | null;
  // Plain operations.
  ShellClient: ShellClient | null;
  pickSuggestionChips: ((count?: number) => string[]) | null;
  pickAttachments: (() => Promise<ChatAttachment[]>) | null;
  removeStagedAttachments: ((paths: string[]) => Promise<unknown>) | null;
  readSidebarSide: (() => RailSide) | null;
  checkForUpdates: ((channel: UpdateChannel) => Promise<unknown>) | null;
  // Views.
  OnboardingWizard: ComponentType<OnboardingWizardProps> | null;
  SudoGateDialog: ComponentType<SudoGateDialogProps> | null;
  PathGateDialog: ComponentType<PathGateDialogProps> | null;
  ChatsPane: ComponentType<ChatsPaneProps> | null;
  ChatView: ComponentType<ChatViewProps> | null;
  KnowledgePanel: ComponentType | null;
  SettingsPane: ComponentType<SettingsPaneProps> | null;
}

export const neighbours: Neighbours = {
  useLlmPreferences,
  useChatSessionController,
  useGateAndShellController,
  useDesktopContextPoller,
  useChatSubmitController,
  ShellClient,
  pickSuggestionChips: pickSuggestions,
  pickAttachments: pickAndStageAttachments,
  removeStagedAttachments,
  readSidebarSide,
  checkForUpdates,
  OnboardingWizard,
  SudoGateDialog,
  PathGateDialog,
  ChatsPane,
  ChatView,
  KnowledgePanel,
  SettingsPane,
};

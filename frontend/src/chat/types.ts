// Records of the conversation view and of the model commands the composer calls.
import type { AgentErrorPayload } from '../app/errors';
import type { ChatAttachment, StoredCommandResult } from '../ipc';

export type { AgentErrorPayload, ChatAttachment, StoredCommandResult };
export type { AgentSettingsDto, AgentToolCall, ChatMessage as ModelMessage, ChatTurnResponse } from '../ipc';

/** One message of the visible conversation. */
export interface ChatViewMessage {
  role: 'user' | 'assistant';
  text: string;
  attachments?: ChatAttachment[];
  commandExecuted?: string;
  commandResult?: StoredCommandResult;
  errorPayload?: AgentErrorPayload;
}

/**
 * Saves the given messages to the active session (nothing without one), or to the session named:
 * a reply goes to the chat where its submission began.
 */
export type PersistChat = (messages: readonly ChatViewMessage[], sessionId?: string | null) => Promise<void>;

/**
 * Replaces the shown messages, or derives them from the current ones; the updater also learns
 * which chat is shown at that moment.
 */
export type SetChatMessages = (
  next: ChatViewMessage[] | ((current: ChatViewMessage[], activeSessionId: string | null) => ChatViewMessage[]),
) => void;

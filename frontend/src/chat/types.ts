// Records of the conversation view and of the model commands the composer calls.
import type { AgentErrorPayload } from '../app/errors';
import type { ChatAttachment } from '../knowledge/types';

export type { AgentErrorPayload, ChatAttachment };

/** A shell outcome as the chat keeps it: the shell result's keys without `saw_output`. */
export interface ChatCommandResult {
  success: boolean;
  stdout: string;
  stderr: string;
  status_code?: number | null;
  cwd?: string | null;
  state?: string | null;
  message?: string | null;
  duration_ms?: number | null;
}

/** One message of the visible conversation. */
export interface ChatViewMessage {
  role: 'user' | 'assistant';
  text: string;
  attachments?: ChatAttachment[];
  commandExecuted?: string;
  commandResult?: ChatCommandResult;
  errorPayload?: AgentErrorPayload;
}

/**
 * Replaces the shown messages, or derives them from the current ones. The updater also learns
 * which chat is shown at that moment, so a caller can tell whether its chat is still the one on
 * screen.
 */
export type SetChatMessages = (
  next: ChatViewMessage[] | ((current: ChatViewMessage[], activeSessionId: string | null) => ChatViewMessage[]),
) => void;

/** Saves a message list: under the shown chat, or under the chat named. */
export type PersistChat = (messages: ChatViewMessage[], sessionId?: string | null) => Promise<void>;

/** One tool call of a model turn; `arguments` is the JSON text as the model sent it. */
export interface AgentToolCall {
  id: string;
  name: string;
  arguments: string;
}

/** A message sent to a model. */
export interface ModelMessage {
  role: string;
  content: string;
  toolCallId?: string | null;
  toolCalls?: AgentToolCall[] | null;
}

/** One model turn's reply. */
export interface ChatTurnResponse {
  content: string | null;
  toolCalls: AgentToolCall[];
}

/** The agent settings as the settings commands send them; the composer only passes them on. */
export interface AgentSettingsDto {
  workspaceRoot: string;
  trustMode: string;
  commandPlannerEnabled: boolean;
  [key: string]: unknown;
}

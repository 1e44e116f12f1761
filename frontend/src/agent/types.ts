// Wire records of the agent folder: what the model, tool, safety and planner commands take and
// send back, and the chat records the loop and the local-mode runner produce.
import type { AgentErrorPayload } from '../app/errors';

export type { AgentErrorPayload };
export type {
  AgentSettingsDto,
  AgentToolCall,
  ChatMessage,
  ChatReply,
  ChatTurnResponse,
  SafetyCheckResult,
  ShellRunResult,
  ToolExecutionResult,
} from '../ipc';

/** A shell outcome as the chat keeps it: the shell result without `saw_output`. */
export interface ChatCommandResult {
  success: boolean;
  stdout: string;
  stderr: string;
  status_code?: number | null;
  cwd?: string;
  state: string;
  message: string;
  duration_ms?: number | null;
}

export type PathScope = 'read' | 'write';

/** One message of the visible conversation. */
export interface ChatViewMessage {
  role: 'user' | 'assistant';
  text: string;
  attachments?: unknown[];
  commandExecuted?: string;
  commandResult?: ChatCommandResult;
  errorPayload?: AgentErrorPayload;
}

// Wire records of the safety check and the gates, and the chat records the controller produces.
import type { AgentErrorPayload } from '../app/errors';

/** The reply of `check_command_safety`. */
export interface SafetyCheckResult {
  is_safe: boolean;
  requires_hitl_approval: boolean;
  requires_admin: boolean;
  danger_reason: string | null;
  suggest_agent_fs: boolean;
}

/** What a Sudo Gate token allows: a run in the shell session, or one elevated run. */
export type HitlScope = 'shell_run' | 'elevated';

/** What a Path Gate token allows; the native side also takes the tool names that map to these. */
export type PathScope = 'read' | 'write' | (string & {});

/** A shell outcome as a chat message keeps it. */
export interface ChatCommandResult {
  success: boolean;
  stdout: string;
  stderr: string;
  status_code?: number;
  cwd?: string;
  state: string;
  message: string;
  duration_ms?: number;
}

/** One message of the visible conversation. */
export interface ChatViewMessage {
  role: 'user' | 'assistant';
  text: string;
  attachments?: unknown[];
  commandExecuted?: string;
  commandResult?: ChatCommandResult;
  errorPayload?: AgentErrorPayload;
}

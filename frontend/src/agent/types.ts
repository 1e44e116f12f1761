// Wire records of the agent folder: what the model, tool, safety and planner commands take and
// send back, and the chat records the loop and the local-mode runner produce.
import type { AgentErrorPayload } from '../app/errors';

export type { AgentErrorPayload };

/** One tool call of a model turn; `arguments` is the JSON text exactly as the model sent it. */
export interface AgentToolCall {
  id: string;
  name: string;
  arguments: string;
}

/** A message sent to a model. */
export interface ChatMessage {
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

/** The reply of `chat_completion`. */
export interface ChatReply {
  content: string;
}

/** The outcome of one shell command as the shell session reports it. */
export interface ShellRunResult {
  state: string;
  success: boolean;
  stdout: string;
  stderr: string;
  status_code?: number | null;
  cwd: string;
  duration_ms?: number | null;
  saw_output?: boolean;
  message: string;
}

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

/** The reply of `agent_execute_tool`. */
export interface ToolExecutionResult {
  tool: string;
  success: boolean;
  data: unknown;
  error: string | null;
}

/** The verdict of `check_command_safety`. */
export interface SafetyCheckResult {
  is_safe: boolean;
  requires_hitl_approval: boolean;
  requires_admin: boolean;
  danger_reason: string | null;
  suggest_agent_fs: boolean;
}

/** The agent settings as `get_agent_settings` sends them. */
export interface AgentSettingsDto {
  workspaceRoot: string;
  trustMode: string;
  homeDir: string;
  commandPlannerEnabled: boolean;
  commandPlannerModel: string;
  commandPlannerUseChatLocalModel: boolean;
  commandPlannerGgufPath: string;
  useGgufForLocalChat: boolean;
  sandboxShellInYolo: boolean;
  sandboxLevel: string;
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

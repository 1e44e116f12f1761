// Wire records of the agent folder: what the model, tool, safety and planner commands take and
// send back, and the chat records the loop and the local-mode runner produce.
export type { AgentErrorPayload } from '../app/errors';
export type { ChatViewMessage } from '../chat/types';
export type { PathScope } from '../gates/types';
export type {
  AgentSettingsDto,
  AgentToolCall,
  ChatMessage,
  ChatReply,
  ChatTurnResponse,
  SafetyCheckResult,
  ShellRunResult,
  StoredCommandResult,
  ToolExecutionResult,
} from '../ipc';

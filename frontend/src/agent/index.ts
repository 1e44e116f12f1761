// The agent folder's public face: the cloud agent loop, local mode and the planner.
export {
  AGENT_TOOLS_PROMPT,
  AgentLoopError,
  MAX_AGENT_STEPS,
  runAgentLoop,
  runAgentTool,
  type AgentAction,
  type AgentLoopCallbacks,
  type AgentLoopOptions,
  type AgentLoopResult,
} from './agentLoop';
export {
  detectDirectCommand,
  extractEnglishIntents,
  extractRunCommands,
  looksLikeRunRequest,
  stripRunCommands,
  TERMINAL_RULES_PROMPT,
} from './commandExtraction';
export {
  commandErrorMessage,
  commandResultMessage,
  planLocalReply,
  runLocalCommands,
  runLocalMode,
  runShellCommandsInChat,
  RUNNING_COMMANDS_TEXT,
  type LocalModeCallbacks,
  type LocalModeOptions,
  type LocalModeResult,
  type LocalReplyPlan,
  type LocalRunDeps,
  type LocalRunResult,
} from './localMode';
export { choosePlannerModel, planShellCommandIfEnabled } from './planner';
export {
  executeAgentTool,
  executeElevatedCommand,
  requestChatCompletion,
  requestChatTurn,
  requestShellPlan,
  shellResultOf,
} from './agentClient';
export type * from './types';

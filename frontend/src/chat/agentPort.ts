// What the composer needs of the agent loop and of local mode, behind one replaceable object, so
// the submit flow can be tested with a scripted model.
import {
  AGENT_TOOLS_PROMPT,
  AgentLoopError,
  detectDirectCommand,
  extractEnglishIntents,
  extractRunCommands,
  looksLikeRunRequest,
  requestChatCompletion,
  runAgentLoop,
  stripRunCommands,
  TERMINAL_RULES_PROMPT,
  type AgentAction,
  type AgentLoopCallbacks,
} from '../agent';
import type { AgentSettingsDto, ModelMessage } from './types';

export interface AgentLoopResult {
  /** The model's answer; blank when Stop ended the loop. */
  finalText: string;
  actions: AgentAction[];
  /**
   * Set when a step failed after some actions ran: those actions are kept and the chat shows
   * this error after them. A loop that fails before any action may reject instead.
   */
  error?: unknown;
}

export type { AgentAction, AgentLoopCallbacks };

export interface AgentLoopRequest {
  provider: string;
  model: string;
  ollamaUrl?: string;
  systemContext: string;
  messages: ModelMessage[];
  shellCwd?: string;
  enableTools: boolean;
  agentSettings: AgentSettingsDto;
  chatLocalModel: string;
  callbacks: AgentLoopCallbacks;
}

export interface ChatCompletionRequest {
  provider: string;
  model: string;
  messages: ModelMessage[];
  ollamaUrl?: string;
  systemContext?: string;
}

export interface AgentPort {
  /** Describes the agent tools to the model; part of every system context. */
  toolsPrompt: string;
  /** The rules for marking commands, appended for a local provider. */
  terminalRulesPrompt: string;
  /** Runs the tool loop; after `signal` aborts, no further model turn or tool call starts. */
  runAgentLoop(request: AgentLoopRequest, signal: AbortSignal): Promise<AgentLoopResult>;
  /** One completion without tools; resolves to the reply text. */
  requestChatCompletion(request: ChatCompletionRequest): Promise<string>;
  looksLikeRunRequest(text: string): boolean;
  /** The command when the message is itself a command to run, else null. */
  detectDirectCommand(text: string): string | null;
  extractRunCommands(reply: string, runRequest: boolean): string[];
  extractEnglishIntents(reply: string): string[];
  stripRunCommands(reply: string): string;
}

/** The port the composer uses unless it is given another: the agent folder's loop and local mode. */
export const agentPort: AgentPort = {
  toolsPrompt: AGENT_TOOLS_PROMPT,
  terminalRulesPrompt: TERMINAL_RULES_PROMPT,
  async runAgentLoop(request, signal) {
    try {
      const result = await runAgentLoop({ ...request, signal });
      return { finalText: result.stopped ? '' : result.finalText, actions: result.actions };
    } catch (err) {
      // A failed turn keeps the actions that ran before it; its message is the failure's own.
      if (err instanceof AgentLoopError) return { finalText: '', actions: err.actions, error: err };
      throw err;
    }
  },
  requestChatCompletion,
  looksLikeRunRequest,
  detectDirectCommand,
  extractRunCommands,
  extractEnglishIntents,
  stripRunCommands,
};

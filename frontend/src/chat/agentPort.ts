// What the composer needs of the agent loop and of local mode, behind one replaceable object.
//
// The default below asks the model for one plain reply and runs no tools: it carries a chat
// until the agent module is connected in its place.
import type { AgentErrorPayload } from '../app/errors';
import { requestChatCompletion, requestChatTurn, type ModelRequest } from './chatClient';
import type { AgentSettingsDto, ChatCommandResult, ModelMessage } from './types';

/** One tool call the loop made, in the order made. */
export interface AgentAction {
  tool: string;
  /** What the chat shows for the action: the command, a completion note or an error text. */
  label: string;
  commandExecuted?: string;
  commandResult?: ChatCommandResult;
  errorPayload?: AgentErrorPayload;
  toolData?: unknown;
}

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

export interface AgentLoopCallbacks {
  onStep(step: number, text: string): void;
  requestHitlApproval(command: string, reason: string): Promise<string | null>;
  requestPathApproval(path: string, reason: string, scope: 'read' | 'write'): Promise<string | null>;
  executeElevated(command: string, approvalToken: string): Promise<string>;
}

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

export type ChatCompletionRequest = ModelRequest;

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

export const plainChatPort: AgentPort = {
  toolsPrompt: '',
  terminalRulesPrompt: '',
  async runAgentLoop(request, signal) {
    signal.throwIfAborted();
    request.callbacks.onStep(1, 'Thinking…');
    const turn = await requestChatTurn(request, false);
    const text = turn.content?.trim() ?? '';
    return { finalText: text === '' ? 'Done.' : text, actions: [] };
  },
  requestChatCompletion,
  looksLikeRunRequest: (text) => text.trim().startsWith('$ '),
  detectDirectCommand(text) {
    const trimmed = text.trim();
    if (!trimmed.startsWith('$ ')) return null;
    const command = trimmed.slice(2).trim();
    return command === '' ? null : command;
  },
  extractRunCommands: () => [],
  extractEnglishIntents: () => [],
  stripRunCommands: (reply) => reply.trim(),
};

/** The port the composer uses unless it is given another. */
export const agentPort: AgentPort = plainChatPort;

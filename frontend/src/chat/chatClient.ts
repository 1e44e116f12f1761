// The model and settings commands the composer calls.
import { invoke } from '../ipc';
import type { AgentSettingsDto, ChatTurnResponse, ModelMessage } from './types';

export interface ModelRequest {
  provider: string;
  model: string;
  messages: ModelMessage[];
  ollamaUrl?: string;
  systemContext?: string;
}

function modelArgs(request: ModelRequest): Record<string, unknown> {
  return {
    provider: request.provider,
    model: request.model,
    messages: request.messages,
    ollamaUrl: request.ollamaUrl ?? null,
    systemContext: request.systemContext ?? null,
  };
}

/** One model reply without tools: its text. */
export async function requestChatCompletion(request: ModelRequest): Promise<string> {
  const reply = await invoke<{ content: string }>('chat_completion', modelArgs(request));
  return reply.content;
}

/** One model turn; with `enableTools` the cloud model is offered the agent tools. */
export function requestChatTurn(request: ModelRequest, enableTools: boolean): Promise<ChatTurnResponse> {
  return invoke<ChatTurnResponse>('chat_completion_turn', { ...modelArgs(request), enableTools });
}

export function getAgentSettings(): Promise<AgentSettingsDto> {
  return invoke<AgentSettingsDto>('get_agent_settings');
}

/** Runs an administrative command with its Sudo Gate token; resolves to its output. */
export function executeElevatedCommand(command: string, approvalToken: string): Promise<string> {
  return invoke<string>('execute_elevated_command', { command, approvalToken });
}

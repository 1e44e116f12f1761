// Every native call of the agent folder. Absent optional arguments go as null.
import { invoke } from '../ipc';
import type { ChatMessage, ChatTurnResponse, ShellRunResult, ToolExecutionResult } from './types';

export interface ChatRequest {
  provider: string;
  model: string;
  messages: ChatMessage[];
  ollamaUrl?: string | null;
  systemContext?: string | null;
}

export interface ChatTurnRequest extends ChatRequest {
  enableTools?: boolean;
}

/** One model reply without tools; resolves to its text. */
export async function requestChatCompletion(request: ChatRequest): Promise<string> {
  const reply = await invoke('chat_completion', {
    provider: request.provider,
    model: request.model,
    messages: request.messages,
    ollamaUrl: request.ollamaUrl ?? null,
    systemContext: request.systemContext ?? null,
  });
  return reply.content;
}

/** One model turn, with the agent tools offered unless `enableTools` is false. */
export function requestChatTurn(request: ChatTurnRequest): Promise<ChatTurnResponse> {
  return invoke('chat_completion_turn', {
    provider: request.provider,
    model: request.model,
    messages: request.messages,
    ollamaUrl: request.ollamaUrl ?? null,
    systemContext: request.systemContext ?? null,
    enableTools: request.enableTools ?? true,
  });
}

export interface ToolCallOptions {
  hitlApproved?: boolean | null;
  approvalToken?: string | null;
  pathApprovalToken?: string | null;
  pathApproved?: boolean | null;
  cwd?: string | null;
}

export function executeAgentTool(
  name: string,
  args: Record<string, unknown>,
  options: ToolCallOptions = {},
): Promise<ToolExecutionResult> {
  return invoke('agent_execute_tool', {
    name,
    arguments: JSON.stringify(args),
    hitlApproved: options.hitlApproved ?? null,
    approvalToken: options.approvalToken ?? null,
    pathApprovalToken: options.pathApprovalToken ?? null,
    pathApproved: options.pathApproved ?? null,
    cwd: options.cwd ?? null,
  });
}

/** The tool data when it is a shell result. */
export function shellResultOf(data: unknown): ShellRunResult | undefined {
  if (typeof data === 'object' && data !== null && typeof (data as { state?: unknown }).state === 'string') {
    return data as ShellRunResult;
  }
  return undefined;
}

export const validateShellCommand = (command: string) => invoke('validate_shell_command', { command });

// The gates own the safety check and the elevated run; the loop calls the same clients.
export { checkCommandSafety, executeElevatedCommand } from '../gates/gateClient';

export function requestShellPlan(
  intent: string,
  model: string,
  ollamaUrl?: string | null,
  ggufPath?: string | null,
): Promise<string> {
  return invoke('plan_shell_command', {
    intent,
    model,
    ollamaUrl: ollamaUrl ?? null,
    ggufPath: ggufPath ?? null,
  });
}

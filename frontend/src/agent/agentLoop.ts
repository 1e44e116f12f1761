// The cloud agent: one model turn at a time, every tool call carried out here through the safety
// check and the gates, each result fed back as a "tool" message, for at most MAX_AGENT_STEPS turns.
import { errorMessageText, parseErrorPayload, type AgentErrorPayload } from '../app/errors';
import { DEFAULT_OLLAMA_URL } from '../models/catalog';
import { elevatedResultOf, storedResultOf } from '../shell/commandResult';
import {
  checkCommandSafety,
  executeAgentTool,
  executeElevatedCommand,
  requestChatTurn,
  shellResultOf,
  validateShellCommand,
} from './agentClient';
import { planShellCommandIfEnabled } from './planner';
import { isStopped, throwIfStopped, unlessStopped } from './stop';
import type {
  AgentSettingsDto,
  AgentToolCall,
  ChatMessage,
  PathScope,
  StoredCommandResult,
} from './types';

export const MAX_AGENT_STEPS = 10;

export const AGENT_TOOLS_PROMPT = [
  '## Agent tools',
  'You can call tools to run commands and manage files. Use tools instead of describing actions.',
  '- shell_run: run a one-line shell command',
  '- workspace_info: get workspace root and shell cwd',
  '- fs_list, fs_read, fs_write, fs_search: file operations relative to workspace',
  'After tools run, summarize results for the user. Do not claim success without tool output.',
].join('\n');

export const STEP_LIMIT_TEXT = 'Reached the maximum number of agent steps. Review the actions above.';

type Token = string | null | undefined;

export interface AgentLoopCallbacks {
  /** Progress; the text is what the thinking line shows. */
  onStep(step: number, text: string): void;
  /** Opens the Sudo Gate; resolves to a token, or to nothing when denied. */
  requestHitlApproval(command: string, reason: string): Promise<Token>;
  /** Opens the Path Gate; resolves to a token, or to nothing when denied. */
  requestPathApproval(path: string, reason: string, scope: PathScope): Promise<Token>;
  /** Runs an approved administrative command; defaults to `execute_elevated_command`. */
  executeElevated?(command: string, approvalToken: string): Promise<string>;
}

export interface AgentLoopOptions {
  provider: string;
  model: string;
  ollamaUrl?: string | null;
  systemContext: string;
  /** The history and the new user message. */
  messages: ChatMessage[];
  /** The shell working directory when the message was sent; every tool call of it uses this one. */
  shellCwd?: string | null;
  enableTools: boolean;
  agentSettings?: AgentSettingsDto | null;
  chatLocalModel: string;
  callbacks: AgentLoopCallbacks;
  /** Stop: no tool call or model turn starts after it aborts. */
  signal?: AbortSignal;
}

/** One tool call's outcome, as the chat shows it and as the model is told. */
export interface AgentAction {
  tool: string;
  label: string;
  commandExecuted?: string;
  commandResult?: StoredCommandResult;
  errorPayload?: AgentErrorPayload;
  toolData?: unknown;
}

export interface AgentLoopResult {
  /** The model's answer; empty when stopped. */
  finalText: string;
  actions: AgentAction[];
  /** True when Stop ended the loop; `actions` then holds every call that ran. */
  stopped: boolean;
}

/**
 * A model turn, validation or safety check failed. Its message is the failure's own text, so
 * `errorMessageText` and `parseErrorPayload` read it as they would the failure; `actions` keeps
 * what ran before it.
 */
export class AgentLoopError extends Error {
  readonly actions: AgentAction[];
  constructor(cause: unknown, actions: AgentAction[]) {
    super(cause instanceof Error ? cause.message : typeof cause === 'string' ? cause : String(cause), { cause });
    this.name = 'AgentLoopError';
    this.actions = actions;
  }
}

// Model arguments are outside input: any JSON type may sit where a text belongs.
function argumentText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function parseArguments(text: unknown): Record<string, unknown> | null {
  if (typeof text !== 'string') return null;
  if (text.trim() === '') return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
}

function failure(err: unknown, base: Partial<AgentAction> & { tool: string }): AgentAction {
  const payload = parseErrorPayload(err);
  return { ...base, label: errorMessageText(err), ...(payload ? { errorPayload: payload } : {}) };
}

function isPathRefusal(err: unknown): boolean {
  if (parseErrorPayload(err)?.code === 'path_policy') return true;
  return err instanceof Error && err.message.includes('outside workspace');
}

// The gate callbacks are not expected to reject; if one does, it counts as no approval.
async function approval(request: () => Promise<Token>, signal: AbortSignal | undefined): Promise<string | null> {
  let token: Token;
  try {
    token = await unlessStopped(Promise.resolve().then(request), signal);
  } catch (err) {
    if (isStopped(err)) throw err;
    return null;
  }
  return typeof token === 'string' && token !== '' ? token : null;
}

async function runShellTool(
  call: AgentToolCall,
  args: Record<string, unknown>,
  options: AgentLoopOptions,
): Promise<AgentAction> {
  const { signal, callbacks } = options;
  const tool = call.name;
  let command = argumentText(args.command).trim();
  if (command === '') return { tool, label: 'Empty shell command' };

  let valid = await unlessStopped(validateShellCommand(command), signal);
  if (!valid) {
    const planned = await unlessStopped(
      planShellCommandIfEnabled(
        command,
        options.agentSettings,
        options.ollamaUrl ?? DEFAULT_OLLAMA_URL,
        options.chatLocalModel,
      ),
      signal,
    );
    if (planned) {
      command = planned;
      valid = await unlessStopped(validateShellCommand(command), signal);
    }
  }
  if (!valid) {
    const label =
      options.agentSettings?.commandPlannerEnabled === true
        ? `Invalid shell command (planner could not fix): ${command}`
        : `Invalid shell command: ${command}`;
    return { tool, label };
  }

  const verdict = await unlessStopped(checkCommandSafety(command), signal);
  let token: string | null = null;
  if (verdict.requires_hitl_approval) {
    const reason = verdict.danger_reason || 'Safety review requested.';
    token = await approval(() => callbacks.requestHitlApproval(command, reason), signal);
    if (!token) return { tool, label: 'Command blocked by user', commandExecuted: command };

    if (verdict.requires_admin) {
      throwIfStopped(signal);
      const elevated = callbacks.executeElevated ?? executeElevatedCommand;
      try {
        const output = await elevated(command, token);
        return {
          tool,
          label: command,
          commandExecuted: command,
          commandResult: elevatedResultOf(output),
          toolData: { stdout: output, success: true },
        };
      } catch (err) {
        return failure(err, { tool, commandExecuted: command });
      }
    }
  }

  throwIfStopped(signal);
  try {
    const reply = await executeAgentTool('shell_run', { command }, { approvalToken: token, cwd: options.shellCwd });
    const shell = shellResultOf(reply.data);
    return {
      tool,
      label: command,
      commandExecuted: command,
      ...(shell ? { commandResult: storedResultOf(shell) } : {}),
      toolData: reply.data,
    };
  } catch (err) {
    return failure(err, { tool, commandExecuted: command });
  }
}

async function runOtherTool(
  call: AgentToolCall,
  args: Record<string, unknown>,
  options: AgentLoopOptions,
): Promise<AgentAction> {
  const { signal } = options;
  const tool = call.name;
  const scope: PathScope = tool === 'fs_write' ? 'write' : 'read';
  const cwd = options.shellCwd;

  throwIfStopped(signal);
  let outcome: { data: unknown } | { error: unknown };
  try {
    outcome = { data: (await executeAgentTool(tool, args, { cwd })).data };
  } catch (first) {
    outcome = { error: first };
    if (isPathRefusal(first)) {
      const target = argumentText(args.path ?? args.query);
      const reason = parseErrorPayload(first)?.message ?? 'Path is outside workspace.';
      const token = await approval(() => options.callbacks.requestPathApproval(target, reason, scope), signal);
      if (token) {
        throwIfStopped(signal);
        try {
          outcome = { data: (await executeAgentTool(tool, args, { pathApprovalToken: token, cwd })).data };
        } catch (second) {
          outcome = { error: second };
        }
      }
    }
  }
  if ('error' in outcome) return failure(outcome.error, { tool });
  return { tool, label: `${tool} completed`, toolData: outcome.data };
}

/**
 * Carries out one tool call. Tool failures come back as actions; only a failed validation or
 * safety check rejects, and Stop rejects with STOPPED.
 */
export async function runAgentTool(call: AgentToolCall, options: AgentLoopOptions, actionsSoFar: number): Promise<AgentAction> {
  const tool = call.name;
  const args = parseArguments(call.arguments);
  if (!args) return { tool, label: `Invalid tool arguments for ${tool}` };

  options.callbacks.onStep(actionsSoFar + 1, `${tool}…`);
  return tool === 'shell_run' ? runShellTool(call, args, options) : runOtherTool(call, args, options);
}

function toolMessage(call: AgentToolCall, action: AgentAction): ChatMessage {
  const data = action.toolData;
  const content = data !== undefined && data !== null ? JSON.stringify(data) : JSON.stringify({ error: action.label });
  return { role: 'tool', content, toolCallId: call.id };
}

/**
 * Runs the agent for one user message. Resolves with the final text and one action per tool
 * call; rejects with AgentLoopError when a model turn, validation or safety check fails.
 */
export async function runAgentLoop(options: AgentLoopOptions): Promise<AgentLoopResult> {
  const { signal, callbacks } = options;
  const working: ChatMessage[] = [...options.messages];
  const actions: AgentAction[] = [];

  try {
    for (let step = 1; step <= MAX_AGENT_STEPS; step++) {
      throwIfStopped(signal);
      callbacks.onStep(step, 'Thinking…');
      const turn = await unlessStopped(
        requestChatTurn({
          provider: options.provider,
          model: options.model,
          messages: working,
          ollamaUrl: options.ollamaUrl,
          systemContext: options.systemContext,
          enableTools: options.enableTools,
        }),
        signal,
      );
      const calls = Array.isArray(turn.toolCalls) ? turn.toolCalls : [];
      if (calls.length === 0) {
        const text = typeof turn.content === 'string' ? turn.content.trim() : '';
        return { finalText: text === '' ? 'Done.' : text, actions, stopped: false };
      }

      working.push({ role: 'assistant', content: turn.content ?? '', toolCalls: turn.toolCalls });
      for (const call of calls) {
        throwIfStopped(signal);
        const action = await runAgentTool(call, options, actions.length);
        actions.push(action);
        working.push(toolMessage(call, action));
      }
    }
  } catch (err) {
    if (isStopped(err)) return { finalText: '', actions, stopped: true };
    throw new AgentLoopError(err, actions);
  }
  return { finalText: STEP_LIMIT_TEXT, actions, stopped: false };
}

// Local-model replies: one completion, then the commands it marked run one at a time through the
// gates, English tag bodies through the planner. The results are shown, never sent to the model.
import { errorMessageText, logAgentError, parseErrorPayload } from '../app/errors';
import { requestChatCompletion } from './agentClient';
import { extractEnglishIntents, extractRunCommands, isRunnableCommand, stripRunCommands } from './commandExtraction';
import { planShellCommandIfEnabled } from './planner';
import type { ShellOutputBuffer } from '../shell/types';
import { isStopped, throwIfStopped, unlessStopped } from './stop';
import type { AgentSettingsDto, ChatMessage, ChatViewMessage, StoredCommandResult } from './types';

export const RUNNING_COMMANDS_TEXT = 'Running command(s) in your shell session…';

/** What the page hands the runner: the gate-and-shell operation and the state it writes. */
export interface LocalRunDeps {
  /** Safety check, Sudo Gate when flagged, then the shell or elevated run. */
  executeCommandSafely(command: string, options?: { signal?: AbortSignal }): Promise<StoredCommandResult>;
  setThinkingText(text: string): void;
  setShellCwd(cwd: string): void;
  shellOutput: ShellOutputBuffer;
  /** The page's Ollama URL, handed to the planner as it is. */
  ollamaUrl: string;
  provider: string;
  localModel: string;
}

export interface LocalRunResult {
  /** The assistant messages the run adds, in order. */
  messages: ChatViewMessage[];
  /** True when Stop ended the run before every command had its turn. */
  stopped: boolean;
}

/** The chat message for a command that ran: its own message, or whether it succeeded. */
export function commandResultMessage(command: string, result: StoredCommandResult): ChatViewMessage {
  const text = result.message || (result.success ? 'Command finished.' : 'Command failed.');
  return { role: 'assistant', text, commandExecuted: command, commandResult: result };
}

/** The chat message for a command that could not run, with the failure's payload when it has one. */
export function commandErrorMessage(command: string, err: unknown): ChatViewMessage {
  const message: ChatViewMessage = { role: 'assistant', text: errorMessageText(err), commandExecuted: command };
  const payload = parseErrorPayload(err);
  if (payload) message.errorPayload = payload;
  return message;
}

const say = (text: string): ChatViewMessage => ({ role: 'assistant', text });

/**
 * Plans the intents, then runs the commands and the planned commands in order. Stop ends it
 * before the next plan or command; what ran is in the result.
 */
export async function runLocalCommands(
  commands: readonly string[],
  intents: readonly string[],
  agentSettings: AgentSettingsDto | null | undefined,
  deps: LocalRunDeps,
  signal?: AbortSignal,
): Promise<LocalRunResult> {
  const added: ChatViewMessage[] = [];
  const planned: string[] = [];
  try {
    for (const intent of intents) {
      throwIfStopped(signal);
      const command = agentSettings
        ? await unlessStopped(
            planShellCommandIfEnabled(
              intent,
              agentSettings,
              deps.ollamaUrl,
              deps.provider === 'local' ? deps.localModel : null,
            ),
            signal,
          )
        : null;
      if (command) {
        planned.push(command);
        added.push(say('Command planner converted intent to: `' + command + '`'));
      } else {
        added.push(say('Skipped invalid shell command (use a real CLI command, not English): "' + intent + '"'));
      }
    }

    for (const command of [...commands, ...planned]) {
      throwIfStopped(signal);
      if (!isRunnableCommand(command)) {
        added.push(say('Skipped invalid shell command: "' + command + '"'));
        continue;
      }
      deps.shellOutput.current = '';
      deps.setThinkingText('Running: ' + command);
      try {
        const result = await deps.executeCommandSafely(command, { signal });
        if (result.cwd) deps.setShellCwd(result.cwd);
        added.push(commandResultMessage(command, result));
      } catch (err) {
        logAgentError(err, 'shell');
        added.push(commandErrorMessage(command, err));
      }
    }
  } catch (err) {
    if (isStopped(err)) return { messages: added, stopped: true };
    throw err;
  }
  return { messages: added, stopped: false };
}

/** The shape of the gate-and-shell controller's operation: the given list with the run's messages after it. */
export async function runShellCommandsInChat(
  commands: readonly string[],
  messages: readonly ChatViewMessage[],
  intents: readonly string[] = [],
  agentSettings: AgentSettingsDto | null | undefined,
  deps: LocalRunDeps,
  signal?: AbortSignal,
): Promise<ChatViewMessage[]> {
  const run = await runLocalCommands(commands, intents, agentSettings, deps, signal);
  return [...messages, ...run.messages];
}

/** What a local reply holds: the commands to run, the intents to plan and the text to show first. */
export interface LocalReplyPlan {
  commands: string[];
  intents: string[];
  prose: string;
  /** The first assistant message's text. */
  leadText: string;
}

export function planLocalReply(reply: string, runRequested: boolean): LocalReplyPlan {
  const commands = extractRunCommands(reply, runRequested);
  const intents = extractEnglishIntents(reply);
  const prose = stripRunCommands(reply);
  const hasWork = commands.length > 0 || intents.length > 0;
  return { commands, intents, prose, leadText: prose !== '' ? prose : hasWork ? RUNNING_COMMANDS_TEXT : reply };
}

export interface LocalModeOptions {
  provider: string;
  /** The local model. */
  model: string;
  ollamaUrl?: string | null;
  /** Sent as given: the caller appends the terminal rules. */
  systemContext: string;
  messages: ChatMessage[];
  /** Whether the user's message asked to run something (fences then count as commands too). */
  runRequested: boolean;
  agentSettings?: AgentSettingsDto | null;
  signal?: AbortSignal;
}

export interface LocalModeCallbacks extends LocalRunDeps {
  /** The reply's first message is ready; `willRun` says whether commands follow. */
  onReply?(lead: ChatViewMessage, willRun: boolean): void;
}

export interface LocalModeResult extends LocalRunResult {
  /** The model's reply text; empty when Stop came before it. */
  reply: string;
}

/**
 * Asks the local model once and runs what it marked. Resolves to the messages to append (the
 * reply's message first); rejects when the completion fails.
 */
export async function runLocalMode(options: LocalModeOptions, callbacks: LocalModeCallbacks): Promise<LocalModeResult> {
  const { signal } = options;
  let reply: string;
  try {
    throwIfStopped(signal);
    reply = await unlessStopped(
      requestChatCompletion({
        provider: options.provider,
        model: options.model,
        messages: options.messages,
        ollamaUrl: options.ollamaUrl,
        systemContext: options.systemContext,
      }),
      signal,
    );
  } catch (err) {
    if (isStopped(err)) return { reply: '', messages: [], stopped: true };
    throw err;
  }

  const plan = planLocalReply(reply, options.runRequested);
  const lead: ChatViewMessage = { role: 'assistant', text: plan.leadText };
  const willRun = plan.commands.length > 0 || plan.intents.length > 0;
  callbacks.onReply?.(lead, willRun);
  if (!willRun) return { reply, messages: [lead], stopped: false };

  const run = await runLocalCommands(plan.commands, plan.intents, options.agentSettings, callbacks, signal);
  return { reply, messages: [lead, ...run.messages], stopped: run.stopped };
}

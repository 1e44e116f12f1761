// Turns what the user sends from the composer into chat messages: a command run at once, an
// agent loop with the cloud provider, or one local-model reply whose marked commands then run.
import { useCallback, useEffect, useRef, type FormEvent } from 'react';
import { commandErrorMessage, commandResultMessage, executeElevatedCommand } from '../agent';
import { errorMessageText, logAgentError, parseErrorPayload, type ErrorSource } from '../app/errors';
import type { Provider } from '../app/PreferenceStore';
import { loadChatSession } from '../chats/chatStoreClient';
import type { ChatSessionController } from '../chats/useChatSessionController';
import type { DesktopContextState } from '../context/useDesktopContextPoller';
import type { GateAndShellController } from '../gates/useGateAndShellController';
import { formatAttachmentsForPrompt, missingFromBlock } from '../knowledge/attachments';
import { getAgentContextBundle } from '../knowledge/knowledgeClient';
import { getAgentSettings } from '../models/modelsClient';
import type { ShellOutputBuffer } from '../shell/types';
import { agentPort as defaultPort, type AgentAction, type AgentPort } from './agentPort';
import type { Draft } from './draft';
import { buildSystemContext } from './systemContext';
import type { ChatAttachment, ChatViewMessage, ModelMessage } from './types';

/** What the root hands the composer's controller: its own state and the other controllers' parts. */
export interface ChatSubmitInputs
  extends Pick<ChatSessionController, 'messages' | 'setMessages' | 'persistCurrentChat'>,
    Pick<DesktopContextState, 'activeApp' | 'activeTitle' | 'clipboardSnippet'>,
    Pick<
      GateAndShellController,
      | 'shellCwd'
      | 'setShellCwd'
      | 'executeCommandSafely'
      | 'runShellCommandsInChat'
      | 'requestHitlApproval'
      | 'requestPathApproval'
    > {
  draft: Draft;
  pendingAttachments: ChatAttachment[];
  setPendingAttachments(list: ChatAttachment[]): void;
  isThinking: boolean;
  setIsThinking(thinking: boolean): void;
  setThinkingText(text: string): void;
  provider: Provider;
  cloudModel: string;
  localModel: string;
  ollamaUrl: string;
  shellOutput: ShellOutputBuffer;
}

export interface ChatSubmitController {
  handleSubmit(event: FormEvent): Promise<void>;
  handleDirectCommand(): Promise<void>;
}

const EXECUTION_FAILED = 'Execution failed: ';

function sorryMessage(err: unknown): ChatViewMessage {
  let text = errorMessageText(err);
  if (text.startsWith(EXECUTION_FAILED)) text = text.slice(EXECUTION_FAILED.length);
  const message: ChatViewMessage = { role: 'assistant', text: `Sorry, I couldn't complete that request: ${text}` };
  const payload = parseErrorPayload(err);
  if (payload) message.errorPayload = payload;
  return message;
}

function actionMessage(action: AgentAction): ChatViewMessage {
  const message: ChatViewMessage = { role: 'assistant', text: action.label };
  if (action.commandExecuted !== undefined) message.commandExecuted = action.commandExecuted;
  if (action.commandResult !== undefined) message.commandResult = action.commandResult;
  if (action.errorPayload !== undefined) message.errorPayload = action.errorPayload;
  return message;
}

function missingNotice(missing: readonly ChatAttachment[]): ChatViewMessage {
  const names = missing.map((a) => a.name).join(', ');
  const text = `Not sent: ${names} ${missing.length === 1 ? 'is' : 'are'} no longer available. Attach ${
    missing.length === 1 ? 'it' : 'them'
  } again to send.`;
  return { role: 'assistant', text, errorPayload: { code: 'fs', message: text } };
}

/** The conversation as the model gets it: texts only, without the greeting that opens it. */
export function historyForModel(messages: readonly ChatViewMessage[]): ModelMessage[] {
  const from = messages.length > 0 && messages[0].role === 'assistant' ? 1 : 0;
  return messages.slice(from).map((m) => ({ role: m.role, content: m.text }));
}

function isAbort(err: unknown): boolean {
  return err instanceof DOMException && err.name === 'AbortError';
}

interface Submission {
  controller: AbortController;
}

export function useChatSubmitController(inputs: ChatSubmitInputs, port: AgentPort = defaultPort): ChatSubmitController {
  const latest = useRef(inputs);
  latest.current = inputs;
  // The submission that owns the thinking state; a stopped one keeps running without it.
  const running = useRef<Submission | null>(null);

  // Stop clears the thinking flag from outside: the running submission then starts nothing new.
  useEffect(() => {
    if (!inputs.isThinking) running.current?.controller.abort();
  }, [inputs.isThinking]);

  const busy = () => {
    const r = running.current;
    return r !== null && !r.controller.signal.aborted;
  };

  const begin = (): Submission => {
    const submission = { controller: new AbortController() };
    running.current = submission;
    return submission;
  };

  const finish = (submission: Submission) => {
    if (running.current !== submission) return;
    running.current = null;
    latest.current.setIsThinking(false);
    latest.current.setThinkingText('');
  };

  // Shows messages in the chat where the submission began (`origin`); when another chat is on
  // screen by now, they are added to the stored one instead. Never throws: a failed save is
  // reported by the session controller.
  const land = async (origin: string | null, added: ChatViewMessage[], save: boolean) => {
    if (added.length === 0) return;
    const chat = latest.current;
    const appendIfShown = () => {
      const box: { list?: ChatViewMessage[] } = {};
      chat.setMessages((current, activeId) => {
        if (activeId !== origin) return current;
        box.list = [...current, ...added];
        return box.list;
      });
      return box.list;
    };
    try {
      let shown = appendIfShown();
      if (shown) {
        if (save) await chat.persistCurrentChat(shown);
        return;
      }
      if (origin === null) return;
      const stored = await loadChatSession(origin);
      // The chat may have been opened again while it loaded.
      shown = appendIfShown();
      if (shown) {
        if (save) await chat.persistCurrentChat(shown);
        return;
      }
      await chat.persistCurrentChat([...stored.messages, ...added], origin);
    } catch (err) {
      console.error('Save chat:', err);
    }
  };

  /** Appends to the shown chat and tells which chat that was, with its messages before. */
  const appendToShown = (messages: ChatViewMessage[]) => {
    const at: { origin: string | null; before: ChatViewMessage[] } = { origin: null, before: [] };
    latest.current.setMessages((current, activeId) => {
      at.origin = activeId;
      at.before = current;
      return [...current, ...messages];
    });
    return at;
  };

  const runCommand = async (command: string, thinking: string, source: ErrorSource, signal: AbortSignal) => {
    const now = latest.current;
    now.shellOutput.current = '';
    now.setThinkingText(thinking);
    try {
      const result = await now.executeCommandSafely(command, { signal });
      if (result.cwd) latest.current.setShellCwd(result.cwd);
      return commandResultMessage(command, result);
    } catch (err) {
      logAgentError(err, source);
      return commandErrorMessage(command, err);
    }
  };

  const askModel = async (
    origin: string | null,
    before: ChatViewMessage[],
    modelText: string,
    runRequest: boolean,
    signal: AbortSignal,
  ) => {
    const start = latest.current;
    const local = start.provider === 'local';
    start.setThinkingText(local ? `Calling Ollama (${start.localModel})…` : `Calling ${start.cloudModel}…`);
    const messages: ModelMessage[] = [...historyForModel(before), { role: 'user', content: modelText }];
    try {
      let knowledgeBundle = '';
      try {
        knowledgeBundle = await getAgentContextBundle();
      } catch {
        // The request goes without the knowledge folder.
      }
      const systemContext = buildSystemContext({
        activeApp: start.activeApp,
        activeTitle: start.activeTitle,
        clipboardSnippet: start.clipboardSnippet,
        shellCwd: start.shellCwd,
        toolsPrompt: port.toolsPrompt,
        knowledgeBundle,
        terminalRules: local ? port.terminalRulesPrompt : undefined,
      });
      const agentSettings = await getAgentSettings();

      if (!local) {
        const result = await port.runAgentLoop(
          {
            provider: start.provider,
            model: start.cloudModel,
            ollamaUrl: start.ollamaUrl,
            systemContext,
            messages,
            shellCwd: start.shellCwd ?? undefined,
            enableTools: true,
            agentSettings,
            chatLocalModel: start.localModel,
            callbacks: {
              onStep: (_step, text) => {
                if (!signal.aborted) latest.current.setThinkingText(text);
              },
              requestHitlApproval: (command, reason) => start.requestHitlApproval(command, reason),
              requestPathApproval: (path, reason, scope) => start.requestPathApproval(path, reason, scope),
              executeElevated: (command, approvalToken) => executeElevatedCommand(command, approvalToken),
            },
          },
          signal,
        );
        const added = result.actions.map((action) => {
          const cwd = action.commandResult?.cwd;
          if (cwd) latest.current.setShellCwd(cwd);
          return actionMessage(action);
        });
        if (result.error !== undefined) {
          logAgentError(result.error, 'chat');
          added.push(sorryMessage(result.error));
        } else if (result.finalText.trim() !== '') {
          // A loop ended by Stop has no final answer, only what ran before.
          added.push({ role: 'assistant', text: result.finalText });
        }
        await land(origin, added, true);
        return;
      }

      const reply = await port.requestChatCompletion({
        provider: start.provider,
        model: start.localModel,
        messages,
        ollamaUrl: start.ollamaUrl,
        systemContext,
      });
      const commands = port.extractRunCommands(reply, runRequest);
      const intents = port.extractEnglishIntents(reply);
      const prose = port.stripRunCommands(reply);
      // After Stop the marked commands are not run, so the reply shows as the model sent it.
      const willRun = (commands.length > 0 || intents.length > 0) && !signal.aborted;
      const text = prose !== '' ? prose : willRun ? 'Running command(s) in your shell session…' : reply;
      await land(origin, [{ role: 'assistant', text }], !willRun);
      if (!willRun) return;
      const results = await latest.current.runShellCommandsInChat(
        commands,
        [],
        intents,
        agentSettings,
        { signal },
      );
      await land(origin, results, true);
    } catch (err) {
      if (signal.aborted && isAbort(err)) return;
      logAgentError(err, 'chat');
      await land(origin, [sorryMessage(err)], true);
    }
  };

  const handleSubmit = useCallback(
    async (event: FormEvent) => {
      event.preventDefault();
      const now = latest.current;
      const text = now.draft.get().trim();
      const attachments = [...now.pendingAttachments];
      if ((text === '' && attachments.length === 0) || now.isThinking || busy()) return;
      const submission = begin();
      const { signal } = submission.controller;
      try {
        const runRequest = port.looksLikeRunRequest(text);
        const command = port.detectDirectCommand(text);
        now.draft.set('');
        now.setPendingAttachments([]);

        let block = '';
        let sent = attachments;
        let missing: ChatAttachment[] = [];
        if (attachments.length > 0) {
          try {
            block = await formatAttachmentsForPrompt(attachments.map((a) => a.path));
            missing = missingFromBlock(block, attachments);
            if (missing.length > 0) {
              sent = attachments.filter((a) => !missing.includes(a));
              if (sent.length === 0) block = '';
            }
          } catch (err) {
            console.error('Format attachments:', err);
          }
        }
        const notice = missing.length > 0 ? [missingNotice(missing)] : [];
        if (text === '' && sent.length === 0) {
          appendToShown(notice);
          return;
        }

        const names = sent.map((a) => a.name).join(', ');
        const modelText = text !== '' && block !== '' ? `${text}\n\n${block}` : text || block;
        const shownText = names === '' ? text : text === '' ? `📎 ${names}` : `${text}\n\n📎 ${names}`;
        const userMessage: ChatViewMessage = { role: 'user', text: shownText };
        if (sent.length > 0) userMessage.attachments = sent;
        const { origin, before } = appendToShown([userMessage, ...notice]);
        latest.current.setIsThinking(true);

        if (command !== null) {
          const reply = await runCommand(command, `Running: ${command}`, 'direct_command', signal);
          await land(origin, [reply], true);
        } else {
          await askModel(origin, before, modelText, runRequest, signal);
        }
      } finally {
        finish(submission);
      }
    },
    // Reads everything else through `latest`.
    [port],
  );

  const handleDirectCommand = useCallback(async () => {
    const now = latest.current;
    const command = now.draft.get();
    if (command.trim() === '' || now.isThinking || busy()) return;
    const submission = begin();
    let reply: ChatViewMessage;
    let origin: string | null;
    try {
      now.draft.set('');
      origin = appendToShown([{ role: 'user', text: `Run CLI: \`${command}\`` }]).origin;
      now.setIsThinking(true);
      reply = await runCommand(command, `Executing: ${command}`, 'command', submission.controller.signal);
    } finally {
      finish(submission);
    }
    // Saved by the autosave when its chat is on screen.
    await land(origin, [reply], false);
  }, []);

  return { handleSubmit, handleDirectCommand };
}

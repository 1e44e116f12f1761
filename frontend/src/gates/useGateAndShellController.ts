// The gates' state and pending answers, the shell working directory the page knows, and the
// operations that run commands through the safety check and the Sudo Gate.
import { useCallback, useMemo, useRef, useState } from 'react';
import { runShellCommandsInChat as runCommandsInChat, type LocalRunDeps } from '../agent/localMode';
import type { AgentSettingsDto } from '../settings/types';
import { elevatedResultOf, storedResultOf } from '../shell/commandResult';
import { runShellCommand } from '../shell/shellClient';
import { checkCommandSafety, executeElevatedCommand, issueHitlApprovalToken, issuePathGateToken } from './gateClient';
import type { ChatViewMessage, PathScope, StoredCommandResult } from './types';

export const DENIED_MESSAGE = 'Command blocked by user in Sudo Gate review.';
export const DEFAULT_REVIEW_REASON = 'Safety review requested.';
export const FILE_WRITE_HINT =
  'This looks like a file write. Prefer the agent fs_write tool (with Path Gate) instead of shell redirects.';

/** What the root hands the controller: the local runner's inputs but the two the controller supplies. */
export type GateAndShellInputs = Omit<LocalRunDeps, 'executeCommandSafely' | 'setShellCwd'>;

export interface RunInChatOptions {
  /** Once aborted, no further command or planner request starts. */
  signal?: AbortSignal;
}

export interface GateAndShellController {
  shellCwd: string | null;
  setShellCwd(cwd: string | null): void;
  sudoGateOpen: boolean;
  sudoGateCommand: string;
  sudoGateReason: string;
  sudoGateHint: string | null;
  pathGateOpen: boolean;
  pathGateTarget: string;
  pathGateReason: string;
  resolveSudoGate(approved: boolean): void;
  /** Settles once the Path Gate has its answer. */
  resolvePathGate(approved: boolean): Promise<void>;
  /** A Sudo Gate token for the command, or null when denied or when a call fails. Never rejects. */
  requestHitlApproval(command: string, reason: string): Promise<string | null>;
  /** A Path Gate token for the path, or null when denied or when issuing fails. Never rejects. */
  requestPathApproval(path: string, reason: string, scope?: PathScope): Promise<string | null>;
  /**
   * Runs one command through the safety check, the Sudo Gate when flagged, and the shell or
   * elevation. An abort while the Sudo Gate waits counts as Deny.
   */
  executeCommandSafely(command: string, options?: { signal?: AbortSignal }): Promise<StoredCommandResult>;
  /** Runs a local model's commands and planned intents; answers the message list with their results. */
  runShellCommandsInChat(
    commands: readonly string[],
    messages: readonly ChatViewMessage[],
    intents?: readonly string[],
    agentSettings?: AgentSettingsDto | null,
    options?: RunInChatOptions,
  ): Promise<ChatViewMessage[]>;
}

interface SudoGateView {
  open: boolean;
  command: string;
  reason: string;
  hint: string | null;
}

interface PathGateView {
  open: boolean;
  target: string;
  reason: string;
}

interface PendingPath {
  target: string;
  scope: PathScope;
  issuing: boolean;
  settle(token: string | null): void;
}

/** A function that acts on its first call only. */
function once<T>(fn: (value: T) => void): (value: T) => void {
  let done = false;
  return (value) => {
    if (done) return;
    done = true;
    fn(value);
  };
}

export function useGateAndShellController(inputs: GateAndShellInputs): GateAndShellController {
  const latest = useRef(inputs);
  latest.current = inputs;

  const [shellCwd, setCwdState] = useState<string | null>(null);
  const cwdRef = useRef<string | null>(null);
  const setShellCwd = useCallback((cwd: string | null) => {
    cwdRef.current = cwd;
    setCwdState(cwd);
  }, []);

  const [sudo, setSudo] = useState<SudoGateView>({ open: false, command: '', reason: '', hint: null });
  const [path, setPath] = useState<PathGateView>({ open: false, target: '', reason: '' });
  const sudoAnswer = useRef<((approved: boolean) => void) | null>(null);
  const pathPending = useRef<PendingPath | null>(null);

  // One request per dialog: a new one answers the one still waiting as a refusal.
  const openSudoGate = useCallback((command: string, reason: string, hint: string | null, answer: (approved: boolean) => void) => {
    sudoAnswer.current?.(false);
    const pending = once(answer);
    sudoAnswer.current = pending;
    setSudo({ open: true, command, reason, hint });
    return pending;
  }, []);

  const resolveSudoGate = useCallback((approved: boolean) => {
    const answer = sudoAnswer.current;
    sudoAnswer.current = null;
    setSudo((view) => (view.open ? { ...view, open: false } : view));
    answer?.(approved);
  }, []);

  const closePathGate = useCallback(() => setPath((view) => (view.open ? { ...view, open: false } : view)), []);

  const resolvePathGate = useCallback(
    async (approved: boolean) => {
      const pending = pathPending.current;
      if (!approved) {
        pathPending.current = null;
        closePathGate();
        pending?.settle(null);
        return;
      }
      if (!pending || pending.issuing) return;
      pending.issuing = true;
      let token: string | null;
      try {
        token = await issuePathGateToken(pending.target, pending.scope);
      } catch (err) {
        console.error('Path Gate token:', err);
        token = null;
      }
      if (pathPending.current === pending) {
        pathPending.current = null;
        closePathGate();
      }
      pending.settle(token);
    },
    [closePathGate],
  );

  const issueHitlToken = useCallback(
    (command: string, requiresAdmin: boolean) => issueHitlApprovalToken(command, requiresAdmin ? 'elevated' : 'shell_run'),
    [],
  );

  const requestHitlApproval = useCallback(
    (command: string, reason: string) =>
      new Promise<string | null>((resolve) => {
        openSudoGate(command, reason, null, (approved) => {
          if (!approved) {
            resolve(null);
            return;
          }
          checkCommandSafety(command)
            .then((verdict) => issueHitlToken(command, verdict.requires_admin))
            .then(resolve, (err) => {
              console.error('Sudo Gate token:', err);
              resolve(null);
            });
        });
      }),
    [openSudoGate, issueHitlToken],
  );

  const requestPathApproval = useCallback(
    (target: string, reason: string, scope: PathScope = 'read') =>
      new Promise<string | null>((resolve) => {
        pathPending.current?.settle(null);
        pathPending.current = { target, scope, issuing: false, settle: once(resolve) };
        setPath({ open: true, target, reason });
      }),
    [],
  );

  const runInShell = useCallback(
    async (command: string, approvalToken: string | null) => {
      latest.current.shellOutput.current = '';
      const result = await runShellCommand(command, { cwd: cwdRef.current, approvalToken });
      // An empty directory means the run could not tell; the last known one still holds.
      if (result.cwd) setShellCwd(result.cwd);
      return storedResultOf(result);
    },
    [setShellCwd],
  );

  const executeCommandSafely = useCallback(
    async (command: string, options: { signal?: AbortSignal } = {}): Promise<StoredCommandResult> => {
      const verdict = await checkCommandSafety(command);
      if (!verdict.requires_hitl_approval) {
        return runInShell(command, null);
      }
      const { signal } = options;
      const approved = await new Promise<boolean>((resolve) => {
        const onAbort = () => {
          if (sudoAnswer.current === pending) resolveSudoGate(false);
        };
        const pending = openSudoGate(
          command,
          verdict.danger_reason ?? DEFAULT_REVIEW_REASON,
          verdict.suggest_agent_fs ? FILE_WRITE_HINT : null,
          (value) => {
            signal?.removeEventListener('abort', onAbort);
            resolve(value);
          },
        );
        if (signal?.aborted) onAbort();
        else signal?.addEventListener('abort', onAbort, { once: true });
      });
      if (!approved) throw new Error(DENIED_MESSAGE);
      const token = await issueHitlToken(command, verdict.requires_admin);
      if (!verdict.requires_admin) {
        return runInShell(command, token);
      }
      return elevatedResultOf(await executeElevatedCommand(command, token), cwdRef.current);
    },
    [openSudoGate, resolveSudoGate, issueHitlToken, runInShell],
  );

  // The agent folder's runner does the work; this hands it the controller's gate and state.
  const runShellCommandsInChat = useCallback(
    async (
      commands: readonly string[],
      messages: readonly ChatViewMessage[],
      intents: readonly string[] = [],
      agentSettings?: AgentSettingsDto | null,
      options: RunInChatOptions = {},
    ): Promise<ChatViewMessage[]> => {
      const { ollamaUrl, provider, localModel, setThinkingText, shellOutput } = latest.current;
      const deps = { executeCommandSafely, setThinkingText, setShellCwd, shellOutput, ollamaUrl, provider, localModel };
      return runCommandsInChat(commands, messages, intents, agentSettings, deps, options.signal);
    },
    [executeCommandSafely, setShellCwd],
  );

  return useMemo(
    () => ({
      shellCwd,
      setShellCwd,
      sudoGateOpen: sudo.open,
      sudoGateCommand: sudo.command,
      sudoGateReason: sudo.reason,
      sudoGateHint: sudo.hint,
      pathGateOpen: path.open,
      pathGateTarget: path.target,
      pathGateReason: path.reason,
      resolveSudoGate,
      resolvePathGate,
      requestHitlApproval,
      requestPathApproval,
      executeCommandSafely,
      runShellCommandsInChat,
    }),
    [shellCwd, setShellCwd, sudo, path, resolveSudoGate, resolvePathGate, requestHitlApproval, requestPathApproval, executeCommandSafely, runShellCommandsInChat],
  );
}

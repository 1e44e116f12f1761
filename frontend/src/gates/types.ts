// The gates' wire records come from the IPC contract, the chat records from the root's types.
export type { SafetyCheckResult } from '../ipc';
export type { ChatViewMessage, PathGateScope as PathScope } from '../app/neighbours';

/** What a Sudo Gate token allows: a run in the shell session, or one elevated run. */
export type HitlScope = 'shell_run' | 'elevated';

/** One command's outcome as the chat keeps it: the shell result's keys without `saw_output`. */
export interface CommandOutcome {
  success: boolean;
  stdout: string;
  stderr: string;
  status_code?: number;
  cwd?: string;
  state: string;
  message: string;
  duration_ms?: number;
}

// Wire records of the shell session as the native side sends them.
import type { ShellRunProgressEvent } from '../app/thinkingText';

export type { ShellRunProgressEvent };

export type ShellRunState = 'completed' | 'failed' | 'timeout' | 'stalled' | 'incomplete';

/** The reply of `shell_session_run`. */
export interface ShellRunResult {
  state: ShellRunState | string;
  success: boolean;
  stdout: string;
  stderr: string;
  status_code: number;
  cwd: string;
  duration_ms: number;
  saw_output: boolean;
  message: string;
}

/** The payload of "shell-output". */
export interface ShellOutputEvent {
  chunk: string;
  stream?: string;
}

/** What a caller may set for one run; a null or absent value takes the default. */
export interface RunShellOptions {
  cwd?: string | null;
  timeoutMs?: number | null;
  stallMs?: number | null;
  hitlApproved?: boolean | null;
  approvalToken?: string | null;
}

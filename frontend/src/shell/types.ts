// Wire records of the shell session come from the IPC contract; the run options are the page's.
export type { ShellOutputEvent, ShellRunProgressEvent, ShellRunResult, ShellRunState, StoredCommandResult } from '../ipc';

/** The shell output of the running command, shared by reference between the root and the runners. */
export interface ShellOutputBuffer {
  current: string;
}

/** What a caller may set for one run; a null or absent value takes the default. */
export interface RunShellOptions {
  cwd?: string | null;
  timeoutMs?: number | null;
  stallMs?: number | null;
  hitlApproved?: boolean | null;
  approvalToken?: string | null;
}

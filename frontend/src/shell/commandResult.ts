// A command's outcome in the form a chat message keeps and the chat store writes.
import type { ShellRunResult, StoredCommandResult } from './types';

export const ELEVATED_DONE_MESSAGE = 'Elevated command completed.';

/** A shell run's outcome: the run result without `saw_output`. */
export function storedResultOf(result: ShellRunResult): StoredCommandResult {
  return {
    success: result.success,
    stdout: result.stdout,
    stderr: result.stderr,
    status_code: result.status_code,
    cwd: result.cwd,
    state: result.state,
    message: result.message,
    duration_ms: result.duration_ms,
  };
}

/** An elevated run's outcome: its output only, with the directory when one is known. */
export function elevatedResultOf(stdout: string, cwd?: string | null): StoredCommandResult {
  return {
    success: true,
    stdout,
    stderr: '',
    status_code: null,
    ...(cwd != null ? { cwd } : {}),
    state: 'completed',
    message: ELEVATED_DONE_MESSAGE,
  };
}

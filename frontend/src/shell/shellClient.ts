// The page's side of the shell session: the shell commands and the two shell events.
import { invoke, listen, type UnlistenFn } from '../ipc';
import { FramingFilter } from './framingFilter';
import type { RunShellOptions, ShellOutputEvent, ShellRunProgressEvent, ShellRunResult } from './types';

export const DEFAULT_TIMEOUT_MS = 120000;
export const DEFAULT_STALL_MS = 45000;

/** Runs one command in the persistent shell; rejects with the native error text. */
export function runShellCommand(command: string, options: RunShellOptions = {}): Promise<ShellRunResult> {
  return invoke('shell_session_run', {
    command,
    cwd: options.cwd ?? null,
    timeoutMs: options.timeoutMs ?? DEFAULT_TIMEOUT_MS,
    stallMs: options.stallMs ?? DEFAULT_STALL_MS,
    hitlApproved: options.hitlApproved ?? null,
    approvalToken: options.approvalToken ?? null,
  });
}

export async function interruptShell(): Promise<void> {
  await invoke('shell_session_interrupt');
}

export async function resetShellSession(): Promise<void> {
  await invoke('shell_session_reset');
}

/**
 * Calls `handler` with the session's output as it arrives, without the marker lines that frame
 * each run. Resolves to the function that ends the subscription.
 */
export function onShellOutput(handler: (chunk: string) => void): Promise<UnlistenFn> {
  const filter = new FramingFilter();
  return listen('shell-output', (payload: ShellOutputEvent | null) => {
    const chunk = payload?.chunk;
    if (typeof chunk !== 'string' || chunk === '') return;
    const visible = filter.push(chunk);
    if (visible !== '') handler(visible);
  });
}

export function onShellRunProgress(handler: (event: ShellRunProgressEvent) => void): Promise<UnlistenFn> {
  return listen('shell-run-progress', (payload: ShellRunProgressEvent | null) => {
    if (payload && typeof payload === 'object') handler(payload);
  });
}

/** The last non-blank line of a text, trimmed and cut to `limit` characters with an ellipsis. */
export function lastLineSummary(text: string, limit = 120): string {
  const lines = text.split(/\r?\n/).filter((line) => line.trim() !== '');
  if (lines.length === 0) return '';
  const last = lines[lines.length - 1].trim();
  const points = Array.from(last);
  return points.length > limit ? points.slice(0, Math.max(0, limit - 1)).join('') + '…' : last;
}

const STATE_LABELS: Record<string, string> = {
  completed: 'Completed',
  failed: 'Failed',
  timeout: 'Timed out',
  stalled: 'Stalled',
  incomplete: 'Incomplete',
};

export function shellStateLabel(state: string | null | undefined): string {
  return (state && Object.hasOwn(STATE_LABELS, state) && STATE_LABELS[state]) || '';
}

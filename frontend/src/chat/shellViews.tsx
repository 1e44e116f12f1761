// The shell's result block and live terminal as the chat view shows them. These plain
// stand-ins hold the place of the terminal views until those are connected here.
import type { ComponentType } from 'react';
import './shellViews.css';

export interface ShellCommandBlockProps {
  command: string;
  success: boolean;
  stdout: string;
  stderr: string;
  statusCode?: number | null;
  cwd?: string | null;
  state?: string | null;
  message?: string | null;
  durationMs?: number | null;
}

export interface LiveTerminalViewProps {
  active: boolean;
  stream?: boolean;
  initialText?: string;
  className?: string;
}

function PlainCommandBlock({ command, success, stdout, stderr, state, message, cwd }: ShellCommandBlockProps) {
  const output = (stderr.trim() !== '' ? stderr : stdout).trim() || '(no output)';
  const tone = state === 'completed' || (success && !state) ? 'success' : state === 'stalled' || state === 'timeout' ? 'warning' : 'failed';
  return (
    <div className={`shell-command-block ${tone}`}>
      <div className="shell-command-header">
        <code className="shell-command-text">{command}</code>
        {state && <span className={`shell-command-state state-${state}`}>{state}</span>}
      </div>
      {message && <p className="shell-command-message">{message}</p>}
      {cwd && <p className="shell-command-cwd">cwd: {cwd}</p>}
      <pre className="shell-command-output">{output}</pre>
    </div>
  );
}

function NoLiveTerminal(_props: LiveTerminalViewProps) {
  return null;
}

export const ShellCommandBlock: ComponentType<ShellCommandBlockProps> = PlainCommandBlock;
export const LiveTerminalView: ComponentType<LiveTerminalViewProps> = NoLiveTerminal;

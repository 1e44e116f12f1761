import { useState } from 'react';
import { CircleCheck, CircleX, Clock, Monitor, Terminal, TriangleAlert } from 'lucide-react';
import './terminal.css';
import { LiveTerminalView } from './DeferredTerminalView';
import { tailOf } from './ansi';
import { shellStateLabel } from './shellClient';

export interface ShellCommandBlockProps {
  command: string;
  success: boolean;
  stdout?: string | null;
  stderr?: string | null;
  statusCode?: number | null;
  cwd?: string | null;
  state?: string | null;
  message?: string | null;
  durationMs?: number | null;
}

export type ShellTone = 'success' | 'warning' | 'failed';

export function shellTone(state: string | null | undefined, success: boolean): ShellTone {
  if (state === 'completed' || (success && !state)) return 'success';
  if (state === 'stalled' || state === 'timeout') return 'warning';
  return 'failed';
}

/** What the block shows as output: stderr when it has text, else stdout. */
export function shownOutput(stdout: string | null | undefined, stderr: string | null | undefined): string {
  const text = (stderr && stderr.trim() !== '' ? stderr : (stdout ?? '')).trim();
  return text === '' ? '(no output)' : text;
}

// Laying out megabytes of output (a run may keep up to 16 MB) holds the page for seconds, so
// the block shows only the end of a long output, where its outcome is.
export const SHOWN_OUTPUT_UNITS = 64 * 1024;

/** The last `max` UTF-16 units of an output, after a line that says how much came before. */
export function outputTail(text: string, max = SHOWN_OUTPUT_UNITS): string {
  if (text.length <= max) return text;
  const tail = tailOf(text, max);
  return `[\u2026 ${text.length - tail.length} earlier characters not shown \u2026]\n${tail}`;
}

function StateIcon({ state, success, tone }: { state?: string | null; success: boolean; tone: ShellTone }) {
  const props = { size: 14, className: `shell-command-icon ${tone}`, 'aria-hidden': true } as const;
  if (state === 'timeout') return <Clock {...props} />;
  if (state === 'stalled') return <TriangleAlert {...props} />;
  return success ? <CircleCheck {...props} /> : <CircleX {...props} />;
}

/** One command's result in the chat, with its output and an optional terminal replay. */
export function ShellCommandBlock(props: ShellCommandBlockProps) {
  const { command, success, stdout, stderr, statusCode, cwd, state, message, durationMs } = props;
  const [terminalOpen, setTerminalOpen] = useState(false);
  const tone = shellTone(state, success);
  const output = outputTail(shownOutput(stdout, stderr));

  return (
    <div className={`shell-command-block ${tone}`}>
      <div className="shell-command-header">
        <StateIcon state={state} success={success} tone={tone} />
        <Terminal size={14} aria-hidden="true" />
        <code className="shell-command-text">{command}</code>
        {state && <span className={`shell-command-state state-${state}`}>{shellStateLabel(state)}</span>}
        {typeof statusCode === 'number' && statusCode >= 0 && (
          <span className="shell-command-exit">{`exit ${statusCode}`}</span>
        )}
        {typeof durationMs === 'number' && durationMs > 0 && (
          <span className="shell-command-duration">{`${(durationMs / 1000).toFixed(1)}s`}</span>
        )}
      </div>
      {message && <p className="shell-command-message">{message}</p>}
      <div className="shell-command-output-row">
        {cwd && (
          <span className="shell-command-cwd" title="Working directory">
            {`cwd: ${cwd}`}
          </span>
        )}
        <button
          type="button"
          className="btn-secondary btn-sm shell-live-toggle"
          title="Toggle ANSI terminal view (replay uses summary text)"
          aria-expanded={terminalOpen}
          onClick={() => setTerminalOpen((open) => !open)}
        >
          <Monitor size={12} aria-hidden="true" />
          {terminalOpen ? 'Hide terminal' : 'Terminal view'}
        </button>
      </div>
      {terminalOpen ? (
        <LiveTerminalView active stream={false} initialText={output} className="shell-command-live" />
      ) : (
        <pre className="shell-command-output">{output}</pre>
      )}
    </div>
  );
}

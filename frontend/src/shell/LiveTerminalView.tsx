import { useEffect, useRef, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import './terminal.css';
import { stripEscapes, tailOf } from './ansi';
import { lastLineSummary, onShellOutput } from './shellClient';

export interface LiveTerminalViewProps {
  active: boolean;
  stream?: boolean;
  initialText?: string;
  className?: string;
}

const SUMMARY_DELAY_MS = 2000;
// Only the last line is announced; what came before it in a flood need not be kept.
const PENDING_KEPT = 16384;
const LIVE_BANNER = '\x1b[90m— live shell output —\x1b[0m\r\n';

export const TERMINAL_OPTIONS = {
  fontSize: 12,
  fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace',
  theme: { background: '#0d1117', foreground: '#e6edf3', cursor: '#58a6ff' },
  convertEol: true,
  scrollback: 2000,
} as const;

/** The replay text as the terminal wants it, and how many non-empty lines it holds. */
export function replayText(text: string): { data: string; lines: number } {
  const data = text.replace(/\n/g, '\r\n') + (text.endsWith('\n') ? '' : '\r\n');
  const lines = text.split('\n').filter((line) => line.trim() !== '').length;
  return { data, lines };
}

export function loadedAnnouncement(lines: number): string {
  return lines === 0 ? 'Command output loaded.' : `Command output loaded, ${lines} line${lines === 1 ? '' : 's'}.`;
}

/** A terminal that streams the shell session's output, or replays `initialText`. */
export function LiveTerminalView({ active, stream = true, initialText, className = '' }: LiveTerminalViewProps) {
  const host = useRef<HTMLDivElement>(null);
  const [announcement, setAnnouncement] = useState('');

  useEffect(() => {
    const el = host.current;
    if (!active || !el) return;

    const terminal = new Terminal({ ...TERMINAL_OPTIONS, cursorBlink: stream });
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(el);
    const refit = () => {
      try {
        fit.fit();
      } catch {
        // A host without a size yet cannot be fitted; the next resize fits it.
      }
    };
    refit();

    if (initialText !== undefined && initialText.trim() !== '') {
      const { data, lines } = replayText(initialText);
      terminal.write(data);
      setAnnouncement(loadedAnnouncement(lines));
    } else if (stream) {
      terminal.write(LIVE_BANNER);
      setAnnouncement('Live terminal output started.');
    }

    window.addEventListener('resize', refit);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(refit);
    observer?.observe(el);

    let ended = false;
    let pending = '';
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: Promise<() => Promise<void>> | null = null;
    if (stream) {
      unlisten = onShellOutput((chunk) => {
        if (ended) return;
        terminal.write(chunk);
        pending = tailOf(pending + chunk, PENDING_KEPT);
        if (timer === null) {
          timer = setTimeout(() => {
            timer = null;
            const summary = lastLineSummary(stripEscapes(pending));
            pending = '';
            if (summary !== '') setAnnouncement('Terminal: ' + summary);
          }, SUMMARY_DELAY_MS);
        }
      });
      unlisten.catch((err) => console.error('Could not follow the shell output:', err));
    }

    return () => {
      ended = true;
      window.removeEventListener('resize', refit);
      observer?.disconnect();
      if (timer !== null) clearTimeout(timer);
      unlisten?.then((off) => off()).catch(() => {});
      terminal.dispose();
    };
  }, [active, stream, initialText]);

  if (!active) return null;
  return (
    <div className={className ? `live-terminal-wrap ${className}` : 'live-terminal-wrap'} role="region" aria-label="Terminal output">
      <div className="sr-only" aria-live="polite" aria-atomic="true">
        {announcement}
      </div>
      <div ref={host} className="live-terminal-host" aria-hidden="true" />
    </div>
  );
}

import { deferredView } from '../app/deferredView';
import type { LiveTerminalViewProps } from './LiveTerminalView';

// The terminal emulator is the page's largest module and no start view shows it.
const terminal = deferredView<LiveTerminalViewProps>(
  () => import('./LiveTerminalView').then((m) => m.LiveTerminalView),
  // Holds the terminal's place (and its label) while its module arrives.
  ({ active, className = '' }) =>
    active ? (
      <div
        className={className ? `live-terminal-wrap ${className}` : 'live-terminal-wrap'}
        role="region"
        aria-label="Terminal output"
        aria-busy="true"
      />
    ) : null,
);

export const LiveTerminalView = terminal.View;
export const preloadTerminalView = terminal.preload;

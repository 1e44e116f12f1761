import { LoaderCircle, Square } from 'lucide-react';
import { LiveTerminalView } from './shellViews';

export interface ThinkingBlockProps {
  thinkingText: string;
  onStop(): void;
}

export function ThinkingBlock({ thinkingText, onStop }: ThinkingBlockProps) {
  return (
    <div className="msg assistant thinking-block" data-role="assistant">
      <div className="msg-header thinking-header">
        <span className="thinking-title">
          <LoaderCircle size={14} className="spinning" aria-hidden="true" />
          Thinking
        </span>
        <button type="button" className="agent-stop-btn" onClick={onStop}>
          <Square size={10} aria-hidden="true" />
          Stop
        </button>
      </div>
      {thinkingText !== '' && (
        <div className="msg-text thinking-text" aria-live="polite">
          {thinkingText}
        </div>
      )}
      <LiveTerminalView active stream />
    </div>
  );
}

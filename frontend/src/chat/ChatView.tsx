import { useEffect, useLayoutEffect, useRef } from 'react';
import { Composer, type ComposerProps } from './Composer';
import { ContextFooter, type ContextFooterProps } from './ContextFooter';
import { MessageList } from './MessageList';
import { ThinkingBlock } from './ThinkingBlock';
import type { ChatViewMessage } from './types';
import './chat.css';

export interface ChatViewProps
  extends Omit<ComposerProps, 'compact'>,
    Omit<ContextFooterProps, 'compact'> {
  messages: readonly ChatViewMessage[];
  activeSessionId: string | null;
  isTrayCompact: boolean;
  thinkingText: string;
  onStopThinking(): void;
}

export function ChatView(props: ChatViewProps) {
  const { messages, activeSessionId, isTrayCompact, thinkingText, onStopThinking, ...rest } = props;
  const { activeApp, activeTitle, clipboardSnippet, accessibilityGranted, onRequestPermissions, ...composer } = rest;
  const context = { activeApp, activeTitle, clipboardSnippet, accessibilityGranted, onRequestPermissions };
  const { showWelcome, isThinking } = composer;
  const end = useRef<HTMLDivElement>(null);
  const sessionKey = activeSessionId ?? 'chat';

  // A chat that opens shows its end in its first frame. A smooth scroll from where the last chat
  // stood would cross blocks laid out only as they come near the view, so it stopped short of an
  // end that moved while it ran; the smooth scroll below follows what arrives in the open chat.
  useLayoutEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [sessionKey]);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages, isThinking, thinkingText]);

  return (
    <div className="chat-view">
      <div className="chat-scroll">
        {showWelcome && (
          <div className="chat-empty-state">
            <h2 className="welcome-greeting">Welcome!</h2>
            <p className="welcome-sub">What adventure should we start?</p>
          </div>
        )}
        <MessageList key={sessionKey} messages={messages} sessionKey={sessionKey} showWelcome={showWelcome} />
        {isThinking && <ThinkingBlock thinkingText={thinkingText} onStop={onStopThinking} />}
        <div ref={end} className="chat-scroll-end" />
      </div>
      <div className="prompt-footer">
        <Composer {...composer} compact={isTrayCompact} />
        <ContextFooter {...context} compact={isTrayCompact} />
      </div>
    </div>
  );
}

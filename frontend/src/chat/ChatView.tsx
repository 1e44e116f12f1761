import { useEffect, useRef, type FormEvent } from 'react';
import type { LlmAvailability, Provider } from '../app/neighbours';
import type { ChatAttachment } from '../knowledge/types';
import { Composer } from './Composer';
import { ContextFooter } from './ContextFooter';
import { MessageList } from './MessageList';
import { ThinkingBlock } from './ThinkingBlock';
import type { ChatViewMessage } from './types';
import './chat.css';

export interface ChatViewProps {
  messages: readonly ChatViewMessage[];
  activeSessionId: string | null;
  showWelcome: boolean;
  isTrayCompact: boolean;
  isThinking: boolean;
  thinkingText: string;
  onStopThinking(): void;
  suggestionChips: readonly string[];
  onSuggestionClick(text: string): void;
  input: string;
  onInputChange(text: string): void;
  onSubmit(event: FormEvent): unknown;
  onDirectCommand(): unknown;
  pendingAttachments: readonly ChatAttachment[];
  onAddAttachments(): void;
  onRemoveAttachment(id: string): void;
  apiType: Provider;
  llmAvailability: LlmAvailability;
  headerModelValue: string;
  onProviderChange(provider: string): unknown;
  onModelChange(model: string): unknown;
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  accessibilityGranted: boolean;
  onRequestPermissions(): unknown;
}

export function ChatView(props: ChatViewProps) {
  const { messages, activeSessionId, showWelcome, isTrayCompact, isThinking, thinkingText } = props;
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages, isThinking, thinkingText]);

  const sessionKey = activeSessionId ?? 'chat';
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
        {isThinking && <ThinkingBlock thinkingText={thinkingText} onStop={props.onStopThinking} />}
        <div ref={end} className="chat-scroll-end" />
      </div>
      <div className="prompt-footer">
        <Composer
          compact={isTrayCompact}
          showWelcome={showWelcome}
          isThinking={isThinking}
          suggestionChips={props.suggestionChips}
          onSuggestionClick={props.onSuggestionClick}
          input={props.input}
          onInputChange={props.onInputChange}
          onSubmit={props.onSubmit}
          onDirectCommand={props.onDirectCommand}
          pendingAttachments={props.pendingAttachments}
          onAddAttachments={props.onAddAttachments}
          onRemoveAttachment={props.onRemoveAttachment}
          apiType={props.apiType}
          llmAvailability={props.llmAvailability}
          headerModelValue={props.headerModelValue}
          onProviderChange={props.onProviderChange}
          onModelChange={props.onModelChange}
        />
        <ContextFooter
          compact={isTrayCompact}
          activeApp={props.activeApp}
          activeTitle={props.activeTitle}
          clipboardSnippet={props.clipboardSnippet}
          accessibilityGranted={props.accessibilityGranted}
          onRequestPermissions={props.onRequestPermissions}
        />
      </div>
    </div>
  );
}

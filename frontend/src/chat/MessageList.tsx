import { memo, useState } from 'react';
import { AgentErrorBanner } from '../app/AgentErrorBanner';
import { BRAND_EMOJI } from '../app/brand';
import { ShellCommandBlock } from './shellViews';
import type { ChatViewMessage } from './types';

/** Messages rendered at once; earlier ones come in steps of this many on request. */
export const MESSAGE_WINDOW = 60;
/** Characters of one message shown before the rest is asked for. */
export const TEXT_PREVIEW_CHARS = 20000;

/** The first `limit` code points of a text, or null when it has no more than that. */
export function previewOf(text: string, limit: number): string | null {
  if (text.length <= limit) return null;
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === limit) return text.slice(0, end);
    count++;
    end += ch.length;
  }
  return null;
}

function MessageText({ text }: { text: string }) {
  const [whole, setWhole] = useState(false);
  const preview = whole ? null : previewOf(text, TEXT_PREVIEW_CHARS);
  if (preview === null) return <div className="msg-text">{text}</div>;
  return (
    <div className="msg-text">
      {preview}…
      <button type="button" className="msg-more" onClick={() => setWhole(true)}>
        Show the whole message
      </button>
    </div>
  );
}

function MessageBody({ message }: { message: ChatViewMessage }) {
  if (message.errorPayload) return <AgentErrorBanner payload={message.errorPayload} />;
  const result = message.commandResult;
  if (message.commandExecuted !== undefined && result) {
    return (
      <ShellCommandBlock
        command={message.commandExecuted}
        success={result.success}
        stdout={result.stdout}
        stderr={result.stderr}
        statusCode={result.status_code}
        cwd={result.cwd}
        state={result.state}
        message={result.message}
        durationMs={result.duration_ms}
      />
    );
  }
  return <MessageText text={message.text} />;
}

// Memoised per message: appending one message re-renders that one only.
export const MessageBlock = memo(function MessageBlock({ message, arrived = true }: { message: ChatViewMessage; arrived?: boolean }) {
  const user = message.role === 'user';
  const attachments = message.attachments ?? [];
  const className = `msg ${user ? 'user' : 'assistant'}${arrived ? '' : ' msg-opened'}`;
  return (
    <div className={className} data-role={message.role}>
      <div className="msg-header">{user ? 'You' : `Wrenly ${BRAND_EMOJI}`}</div>
      {attachments.length > 0 && (
        <div className="msg-attachments">
          {attachments.map((a) => (
            <span key={a.id} className="msg-attachment-pill" title={a.name}>
              {a.kind === 'image' ? '\u{1F5BC}' : '\u{1F4CE}'} {a.name}
            </span>
          ))}
        </div>
      )}
      <MessageBody message={message} />
    </div>
  );
});

export interface MessageListProps {
  messages: readonly ChatViewMessage[];
  /** The active chat's id, or "chat" when none is active. */
  sessionKey: string;
  showWelcome: boolean;
}

/** The latest messages of the chat; a long chat shows its last ones and offers the rest. */
export const MessageList = memo(function MessageList({ messages, sessionKey, showWelcome }: MessageListProps) {
  const [windowSize, setWindowSize] = useState(MESSAGE_WINDOW);
  // What the chat held when it was opened is shown in place; only messages that arrive after slide in.
  const [openedWith] = useState(messages.length);
  const first = Math.max(0, messages.length - windowSize);
  const blocks = [];
  for (let index = first; index < messages.length; index++) {
    const message = messages[index];
    if (showWelcome && index === 0 && message.role !== 'user') continue;
    blocks.push(<MessageBlock key={`${sessionKey}-${index}`} message={message} arrived={index >= openedWith} />);
  }
  return (
    <div className="chat-messages">
      {first > 0 && (
        <button type="button" className="msg-earlier" onClick={() => setWindowSize((n) => n + MESSAGE_WINDOW)}>
          Show earlier messages ({first})
        </button>
      )}
      {blocks}
    </div>
  );
});

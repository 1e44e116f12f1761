import { memo } from 'react';
import { Trash2 } from 'lucide-react';
import { formatSessionTime } from './chatStoreClient';
import type { ChatSessionSummary } from './types';

export interface ChatHistoryListProps {
  sessions: readonly ChatSessionSummary[];
  activeId: string | null;
  onSelect(id: string): void;
  onDelete(id: string): void;
  hideHeader?: boolean;
}

// Memoised: the root re-renders on every keystroke in the composer, the list need not.
export const ChatHistoryList = memo(function ChatHistoryList({
  sessions,
  activeId,
  onSelect,
  onDelete,
  hideHeader = false,
}: ChatHistoryListProps) {
  return (
    <div className="chat-history-panel">
      {!hideHeader && (
        <div className="chat-history-head">
          <span className="chat-history-title">Chats</span>
        </div>
      )}
      {sessions.length === 0 ? (
        <p className="chat-history-empty">No chats yet</p>
      ) : (
        <ul className="chat-history-list">
          {sessions.map((s) => {
            const active = s.id === activeId;
            return (
              <li key={s.id} className="chat-history-row">
                <button
                  type="button"
                  className={active ? 'chat-history-item active' : 'chat-history-item'}
                  aria-current={active ? 'true' : undefined}
                  onClick={() => onSelect(s.id)}
                >
                  <span className="chat-history-item-title">{s.title}</span>
                  {s.preview !== '' && <span className="chat-history-item-preview">{s.preview}</span>}
                  <span className="chat-history-item-time">{formatSessionTime(s.updated_at)}</span>
                </button>
                <button
                  type="button"
                  className="icon-btn chat-history-delete"
                  title="Delete chat"
                  aria-label={`Delete ${s.title}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    onDelete(s.id);
                  }}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
});

import { FileText, Paperclip, X } from 'lucide-react';
import { convertFileSrc } from '../ipc';
import { formatAttachmentSize } from './attachments';
import type { ChatAttachment } from './types';
import './knowledge.css';

export interface AttachmentListProps {
  attachments: readonly ChatAttachment[];
  onRemove(id: string): void;
  disabled?: boolean;
}

export function AttachmentList({ attachments, onRemove, disabled = false }: AttachmentListProps) {
  if (attachments.length === 0) return null;
  return (
    <div className="composer-attachments" role="list" aria-label="Attachments">
      {attachments.map((a) => (
        <div key={a.id} className="attachment-chip" role="listitem">
          {a.kind === 'image' ? (
            <img className="attachment-thumb" alt="" src={convertFileSrc(a.path)} />
          ) : (
            <span className="attachment-icon" aria-hidden="true">
              {a.kind === 'text' ? <FileText size={14} /> : <Paperclip size={14} />}
            </span>
          )}
          <div className="attachment-meta">
            <span className="attachment-name" title={a.name}>
              {a.name}
            </span>
            <span className="attachment-size">{formatAttachmentSize(a.sizeBytes)}</span>
          </div>
          <button
            type="button"
            className="attachment-remove"
            disabled={disabled}
            aria-label={`Remove ${a.name}`}
            onClick={() => onRemove(a.id)}
          >
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}

export interface AttachButtonProps {
  onClick(): void;
  disabled?: boolean;
  showLabel?: boolean;
}

export function AttachButton({ onClick, disabled = false, showLabel = false }: AttachButtonProps) {
  return (
    <button
      type="button"
      className="composer-tool-btn"
      title="Attach pictures or files"
      aria-label="Attach pictures or files"
      disabled={disabled}
      onClick={onClick}
    >
      <Paperclip size={16} aria-hidden="true" />
      {showLabel && <span className="composer-tool-label">Attach</span>}
    </button>
  );
}

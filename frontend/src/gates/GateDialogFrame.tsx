import type { ReactNode } from 'react';
import { ShieldAlert } from 'lucide-react';
import { ModalDialog } from '../app/ModalDialog';
import './gates.css';

export interface GateDialogFrameProps {
  titleId: string;
  title: string;
  text: string;
  onDeny(): void;
  children: ReactNode;
  actions: ReactNode;
}

/** The frame both gates share: a danger dialog with a shield title, a text, rows and buttons. */
export function GateDialogFrame({ titleId, title, text, onDeny, children, actions }: GateDialogFrameProps) {
  return (
    <ModalDialog className="danger-modal" labelledBy={titleId} onCancel={onDeny}>
      <h2 id={titleId} className="danger-title">
        <ShieldAlert size={20} aria-hidden="true" />
        {title}
      </h2>
      <p className="danger-body">{text}</p>
      {children}
      <div className="modal-actions">{actions}</div>
    </ModalDialog>
  );
}

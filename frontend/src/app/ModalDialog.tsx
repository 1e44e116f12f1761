import { useEffect, useRef, type ReactNode } from 'react';
import { useModalFocusTrap } from './ModalFocusTrap';
import './modalDialog.css';

export interface ModalDialogProps {
  /** Classes of the full-window overlay behind the dialog. */
  overlayClassName?: string;
  /** Classes of the dialog box itself. */
  className: string;
  labelledBy: string;
  /** Escape in the dialog; the dialog itself stays as it is. */
  onCancel?: () => void;
  children: ReactNode;
}

/**
 * A modal dialog over a dimmed overlay. The native dialog in modal mode makes the rest of the
 * page inert; the focus trap keeps Tab inside it and focuses its first control.
 */
export function ModalDialog({ overlayClassName = 'modal-overlay', className, labelledBy, onCancel, children }: ModalDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    const el = dialog.current;
    if (!el) return;
    if (!el.open) el.showModal();
    const onCancelEvent = (event: Event) => {
      // Whoever shows the dialog decides when it goes.
      event.preventDefault();
      cancel.current?.();
    };
    el.addEventListener('cancel', onCancelEvent);
    return () => {
      el.removeEventListener('cancel', onCancelEvent);
      if (el.open) el.close();
    };
  }, []);
  useModalFocusTrap(dialog, true);

  return (
    <div className={overlayClassName} role="presentation">
      <dialog ref={dialog} className={`wrenly-modal ${className}`} aria-labelledby={labelledBy} aria-modal="true">
        {children}
      </dialog>
    </div>
  );
}

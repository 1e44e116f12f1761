import { CircleAlert } from 'lucide-react';
import { GateDialogFrame } from './GateDialogFrame';

export interface SudoGateDialogProps {
  open: boolean;
  command: string;
  reason: string;
  hint?: string | null;
  onDeny(): void;
  onApprove(): void;
}

/** Asks the user to approve one risky command, shown exactly as it will run. */
export function SudoGateDialog({ open, command, reason, hint, onDeny, onApprove }: SudoGateDialogProps) {
  if (!open) return null;
  return (
    <GateDialogFrame
      titleId="sudo-gate-title"
      title="Review command"
      text="This command may be risky or need elevated privileges. Approve only if you trust it."
      onDeny={onDeny}
      actions={
        <>
          <button type="button" className="btn secondary" onClick={onDeny}>
            Deny
          </button>
          <button type="button" className="btn danger" onClick={onApprove}>
            Approve
          </button>
        </>
      }
    >
      <div className="settings-row">
        <span className="settings-label">Reason</span>
        <span className="sudo-gate-reason">
          <CircleAlert size={14} aria-hidden="true" />
          {reason}
        </span>
      </div>
      {hint ? <p className="sudo-gate-hint">{hint}</p> : null}
      <div className="settings-row">
        <span className="settings-label">Command</span>
        <pre className="cmd-preview">{command}</pre>
      </div>
    </GateDialogFrame>
  );
}

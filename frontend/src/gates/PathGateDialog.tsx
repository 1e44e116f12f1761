import { GateDialogFrame } from './GateDialogFrame';

export interface PathGateDialogProps {
  open: boolean;
  target: string;
  reason: string;
  onDeny(): void;
  onApprove(): void;
}

/** Asks the user to allow one access to a path outside the workspace. */
export function PathGateDialog({ open, target, reason, onDeny, onApprove }: PathGateDialogProps) {
  if (!open) return null;
  return (
    <GateDialogFrame
      titleId="path-gate-title"
      title="Access path outside workspace"
      text="The agent wants to access a path outside your workspace. Approve only if you trust this action."
      onDeny={onDeny}
      actions={
        <>
          <button type="button" className="btn secondary" onClick={onDeny}>
            Deny
          </button>
          <button type="button" className="btn primary" onClick={onApprove}>
            Allow once
          </button>
        </>
      }
    >
      <div className="settings-row">
        <span className="settings-label">Reason</span>
        <span className="path-gate-reason">{reason}</span>
      </div>
      {target !== '' && (
        <div className="settings-row">
          <span className="settings-label">Path</span>
          <pre className="cmd-preview">{target}</pre>
        </div>
      )}
    </GateDialogFrame>
  );
}

import { useState } from 'react';
import { ChevronDown, ChevronUp, CircleAlert } from 'lucide-react';
import type { AgentErrorPayload } from './errors';

export interface AgentErrorBannerProps {
  payload: AgentErrorPayload;
  className?: string;
}

export function AgentErrorBanner({ payload, className }: AgentErrorBannerProps) {
  const [expanded, setExpanded] = useState(false);
  const detail = typeof payload.detail === 'string' && payload.detail.trim() !== '' ? payload.detail : null;
  const hint = typeof payload.hint === 'string' && payload.hint !== '' ? payload.hint : null;
  const classes = className ? `agent-error-banner ${className}` : 'agent-error-banner';

  return (
    <div role="alert" className={classes}>
      <div className="agent-error-banner-head">
        <CircleAlert size={14} aria-hidden="true" />
        <span className="agent-error-banner-message">{payload.message}</span>
        {detail !== null && (
          <button
            type="button"
            className="agent-error-expand"
            aria-expanded={expanded}
            onClick={() => setExpanded((open) => !open)}
          >
            {expanded ? <ChevronUp size={12} aria-hidden="true" /> : <ChevronDown size={12} aria-hidden="true" />}
            Details
          </button>
        )}
      </div>
      {hint !== null && <p className="agent-error-hint">{hint}</p>}
      {expanded && detail !== null && <pre className="agent-error-detail">{detail}</pre>}
      <span className="agent-error-code">{payload.code}</span>
    </div>
  );
}

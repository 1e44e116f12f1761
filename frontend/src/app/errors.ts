import { invoke } from '../ipc';
import { getErrorLogEnabled } from './PreferenceStore';

/** A structured error as the native side sends it; unknown keys are kept as they came. */
export interface AgentErrorPayload {
  code: string;
  message: string;
  detail?: string | null;
  hint?: string | null;
  retryable?: boolean;
  [key: string]: unknown;
}

export type ErrorSource = 'chat' | 'direct_command' | 'command' | 'shell';

function rejectionText(value: unknown): string | undefined {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  return undefined;
}

// String() throws for a few values (objects without a prototype, for one); this does not.
function asText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** The payload carried by a rejection, or null when it is a plain sentence or anything else. */
export function parseErrorPayload(value: unknown): AgentErrorPayload | null {
  const text = rejectionText(value)?.trim();
  if (!text || !text.startsWith('{')) {
    return null;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    return null;
  }
  const candidate = parsed as Record<string, unknown>;
  if (typeof candidate.code !== 'string' || typeof candidate.message !== 'string') {
    return null;
  }
  return candidate as AgentErrorPayload;
}

/** The sentence to show for a rejection. */
export function errorMessageText(value: unknown): string {
  const payload = parseErrorPayload(value);
  if (payload) {
    return payload.message;
  }
  return 'Execution failed: ' + (value instanceof Error ? value.message : asText(value));
}

/** What a banner shows for any rejection: its payload, or the plain sentence as the message. */
export function rejectionPayload(value: unknown): AgentErrorPayload {
  return parseErrorPayload(value) ?? { code: '', message: errorMessageText(value) };
}

/** Appends a payload rejection to the error log when the user switched logging on. Never throws. */
export function logAgentError(value: unknown, source: ErrorSource | string): void {
  if (!getErrorLogEnabled()) {
    return;
  }
  const payload = parseErrorPayload(value);
  if (!payload) {
    return;
  }
  const detail = typeof payload.detail === 'string' ? payload.detail : null;
  invoke('append_error_log', { code: payload.code, message: payload.message, detail, source }).catch(() => {});
}

import { parseErrorPayload } from '../app/errors';

/** The sentence a rejection carries: a payload's message, an Error's message, or the text itself. */
export function rejectionText(value: unknown): string {
  const payload = parseErrorPayload(value);
  if (payload) return payload.message;
  if (value instanceof Error) return value.message;
  return typeof value === 'string' ? value : String(value);
}

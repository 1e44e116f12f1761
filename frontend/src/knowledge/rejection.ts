/** The text of a rejection as it came: the sentence itself, or an exception's message. */
export function rejectionText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

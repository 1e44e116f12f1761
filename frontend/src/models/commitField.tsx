import { useState, type InputHTMLAttributes } from 'react';

export interface CommitTextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'> {
  value: string;
  /** Called once per edit, on blur or Enter, with the text typed; not called when nothing changed. */
  onCommit(text: string): void;
}

/** A text field that hands its text on when the user leaves it or presses Enter, not per keystroke. */
export function CommitTextField({ value, onCommit, onBlur, onKeyDown, ...rest }: CommitTextFieldProps) {
  // null while the user is not editing: the field then shows the value it was given.
  const [draft, setDraft] = useState<string | null>(null);

  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    if (draft !== value) onCommit(draft);
  };

  return (
    <input
      type="text"
      {...rest}
      value={draft ?? value}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={(event) => {
        commit();
        onBlur?.(event);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          commit();
        }
        onKeyDown?.(event);
      }}
    />
  );
}

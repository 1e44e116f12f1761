import { useEffect, useRef, useState, type FormEvent } from 'react';
import { KeyRound, X } from 'lucide-react';
import { ModalDialog } from '../app/ModalDialog';
import { rejectionText } from './rejectionText';
import './settings.css';

export interface SecretKeyModalProps {
  open: boolean;
  title: string;
  description: string;
  confirmLabel?: string;
  onClose(): void;
  onSave(value: string): Promise<unknown>;
}

/**
 * Asks for a new secret. The typed value lives only in the password field, which starts empty
 * on every opening; it is never read back from the native side.
 */
export function SecretKeyModal(props: SecretKeyModalProps) {
  if (!props.open) return null;
  return <SecretKeyForm {...props} />;
}

function SecretKeyForm({ title, description, confirmLabel = 'Save', onClose, onSave }: SecretKeyModalProps) {
  const input = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    alive.current = true;
    input.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    setError('');
    const field = input.current;
    const value = field?.value.trim() ?? '';
    if (value === '') {
      setError('Enter a key before saving.');
      return;
    }
    setSaving(true);
    try {
      await onSave(value);
      if (field) field.value = '';
      onClose();
    } catch (err) {
      if (alive.current) setError(rejectionText(err));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <ModalDialog className="secret-key-modal" labelledBy="secret-key-title">
      <div className="secret-key-header">
        <KeyRound size={18} aria-hidden="true" className="secret-key-icon" />
        <h2 id="secret-key-title" className="secret-key-title">
          {title}
        </h2>
        <button type="button" className="icon-btn" aria-label="Close" title="Close" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <p className="secret-key-description">{description}</p>
      <form className="secret-key-form" onSubmit={submit}>
        <label className="settings-label" htmlFor="secret-key-input">
          New key
        </label>
        <input
          ref={input}
          id="secret-key-input"
          className="settings-input"
          type="password"
          placeholder="Paste your API key"
          autoComplete="off"
          spellCheck={false}
        />
        <p className="secret-key-hint">Stored in your system keychain. The key is never shown after saving.</p>
        {error && (
          <p className="secret-key-error" role="alert">
            {error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="btn secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn primary" disabled={saving}>
            {saving ? 'Saving…' : confirmLabel}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

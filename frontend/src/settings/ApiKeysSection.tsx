import { useCallback, useEffect, useRef, useState } from 'react';
import { KeyRound, Lock, Pencil, Plus, Trash2 } from 'lucide-react';
import { keyStatusLabel, listKeySlots, removeApiKey, saveApiKey, type KeySlotStatus } from './apiKeySlots';
import { SecretKeyModal } from './SecretKeyModal';
import './settings.css';

export interface ApiKeysSectionProps {
  onKeysChanged(): unknown;
}

/** The API keys section of the settings: each key's status, with add, replace and remove. */
export function ApiKeysSection({ onKeysChanged }: ApiKeysSectionProps) {
  const [slots, setSlots] = useState<KeySlotStatus[]>([]);
  const [loading, setLoading] = useState(true);
  const [removing, setRemoving] = useState<string | null>(null);
  const [editing, setEditing] = useState<KeySlotStatus | null>(null);
  const alive = useRef(true);
  const changed = useRef(onKeysChanged);
  changed.current = onKeysChanged;

  const reload = useCallback(async () => {
    try {
      const list = await listKeySlots();
      if (alive.current) setSlots(list);
    } catch (err) {
      console.error('Could not read the API keys:', err);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  const remove = async (status: KeySlotStatus) => {
    setRemoving(status.slot.id);
    try {
      await removeApiKey(status.slot);
      await reload();
      changed.current();
    } catch (err) {
      console.error('Could not remove the API key:', err);
    } finally {
      if (alive.current) setRemoving(null);
    }
  };

  const save = async (status: KeySlotStatus, value: string) => {
    await saveApiKey(status.slot, value);
    await reload();
    changed.current();
  };

  return (
    <section className="settings-section api-keys-section" aria-labelledby="api-keys-title">
      <h3 id="api-keys-title" className="section-title">
        <KeyRound size={16} aria-hidden="true" />
        API keys
      </h3>
      <p className="knowledge-muted">Keys are stored in your system keychain. Values are never shown in the app after saving.</p>
      {loading ? (
        <p className="api-keys-loading">Checking keys…</p>
      ) : (
        <ul className="api-key-list">
          {slots.map((status) => (
            <li key={status.slot.id} className="api-key-row">
              <div className="api-key-row-head">
                <span className="api-key-name">{status.slot.name}</span>
                <span className={status.configured ? 'api-key-badge configured' : 'api-key-badge missing'}>
                  {keyStatusLabel(status)}
                </span>
              </div>
              <p className="api-key-description">{status.slot.description}</p>
              {status.lockedByEnv ? (
                <p className="api-key-env-note">
                  <Lock size={12} aria-hidden="true" />
                  <span>
                    {'Loaded from '}
                    <code>{status.slot.envHint}</code>
                    {status.envPath !== null ? (
                      <>
                        {' in '}
                        <code>{status.envPath}</code>
                      </>
                    ) : (
                      ' in your project .env'
                    )}
                    {'. Remove or change it in that file to update.'}
                  </span>
                </p>
              ) : (
                <div className="api-key-actions">
                  <button type="button" className="btn secondary api-key-btn" onClick={() => setEditing(status)}>
                    {status.configured ? <Pencil size={13} aria-hidden="true" /> : <Plus size={13} aria-hidden="true" />}
                    {status.configured ? 'Replace' : 'Add key'}
                  </button>
                  {status.configured && status.source === 'keychain' && (
                    <button
                      type="button"
                      className="btn secondary api-key-btn api-key-remove"
                      disabled={removing === status.slot.id}
                      onClick={() => void remove(status)}
                    >
                      <Trash2 size={13} aria-hidden="true" />
                      Remove
                    </button>
                  )}
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      <SecretKeyModal
        open={editing !== null}
        title={editing ? `${editing.configured ? 'Replace' : 'Add'} ${editing.slot.name}` : ''}
        description={
          editing?.configured
            ? 'Enter a new key. The previous key will be overwritten and is not shown.'
            : 'Paste your API key below. It will be saved to the system keychain.'
        }
        confirmLabel={editing?.configured ? 'Replace key' : 'Save key'}
        onClose={() => setEditing(null)}
        onSave={(value) => (editing ? save(editing, value) : Promise.resolve())}
      />
    </section>
  );
}

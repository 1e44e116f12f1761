import { useEffect, useRef, type FormEvent } from 'react';
import { ArrowUp, Mic, Terminal } from 'lucide-react';
import { getVoiceInputEnabled, type Provider } from '../app/PreferenceStore';
import { AttachButton, AttachmentList } from '../knowledge/AttachmentChips';
import type { ChatAttachment } from '../knowledge/types';
import type { LlmAvailability, ModelOption } from '../models/types';
import { useDraftBlank, useDraftText, type Draft } from './draft';
import { useDictation } from './useDictation';

/** The entries of a model list, whatever shape the availability check gave them. */
export function modelOptions(list: readonly unknown[]): ModelOption[] {
  const options: ModelOption[] = [];
  for (const entry of list) {
    if (typeof entry === 'string') {
      options.push({ value: entry, label: entry });
    } else if (entry && typeof entry === 'object' && typeof (entry as ModelOption).value === 'string') {
      const { value, label } = entry as ModelOption;
      options.push({ value, label: typeof label === 'string' ? label : value });
    }
  }
  return options;
}

export interface ComposerProps {
  compact: boolean;
  showWelcome: boolean;
  isThinking: boolean;
  suggestionChips: readonly string[];
  onSuggestionClick(text: string): void;
  /** The text being written: the composer alone follows it key by key. */
  draft: Draft;
  onSubmit(event: FormEvent): unknown;
  onDirectCommand(): unknown;
  pendingAttachments: readonly ChatAttachment[];
  onAddAttachments(): void;
  onRemoveAttachment(id: string): void;
  apiType: Provider;
  llmAvailability: LlmAvailability;
  headerModelValue: string;
  onProviderChange(provider: string): unknown;
  onModelChange(model: string): unknown;
}

// The field alone follows the draft key by key; the rest of the composer re-renders only when
// the draft turns blank or stops being blank.
function ComposerInput({ draft, local, disabled }: { draft: Draft; local: boolean; disabled: boolean }) {
  const input = useDraftText(draft);
  return (
    <input
      id="wrenly-composer-input"
      className="composer-input"
      type="text"
      placeholder={local ? 'Ask Wrenly or type a shell command…' : 'Ask Wrenly anything…'}
      aria-label="Message Wrenly"
      autoComplete="off"
      disabled={disabled}
      value={input}
      onChange={(event) => draft.set(event.target.value)}
    />
  );
}

export function Composer(props: ComposerProps) {
  const { compact, isThinking, draft, pendingAttachments, apiType, llmAvailability, headerModelValue } = props;
  const local = apiType === 'local';
  const blank = useDraftBlank(draft);

  // A transcript lands on the input as it is when recognition ends, not as it was at start.
  const dictation = useDictation(getVoiceInputEnabled() && !isThinking, (transcript) => {
    const current = draft.get().trim();
    draft.set(current === '' ? transcript : `${current} ${transcript}`);
  });
  const showDictation = getVoiceInputEnabled() && dictation.supported && !compact;

  const models = modelOptions(local ? llmAvailability.localModels : llmAvailability.cloudModels);
  const modelSelect = useRef<HTMLSelectElement>(null);
  const modelListed = models.some((m) => m.value === headerModelValue);
  // A model typed for a custom endpoint is in no list: the picker then shows no choice at all.
  useEffect(() => {
    if (modelSelect.current && models.length > 0 && !modelListed) modelSelect.current.selectedIndex = -1;
  });

  const attach = (
    <AttachButton
      onClick={props.onAddAttachments}
      disabled={isThinking}
      showLabel={!compact && pendingAttachments.length === 0}
    />
  );

  return (
    <form className="vizazu-composer" onSubmit={props.onSubmit}>
      {props.showWelcome && !compact && props.suggestionChips.length > 0 && (
        <div className="suggestion-chips" role="group" aria-label="Suggestions">
          {props.suggestionChips.map((chip) => (
            <button
              key={chip}
              type="button"
              className="suggestion-chip"
              disabled={isThinking}
              onClick={() => props.onSuggestionClick(chip)}
            >
              {chip}
            </button>
          ))}
        </div>
      )}
      <AttachmentList attachments={pendingAttachments} onRemove={props.onRemoveAttachment} disabled={isThinking} />
      <ComposerInput draft={draft} local={local} disabled={isThinking} />
      <div className="composer-bar">
        <div className="composer-bar-left">
          {!compact && attach}
          {local && !compact && (
            <button
              type="button"
              className="composer-tool-btn"
              disabled={isThinking || blank}
              onClick={() => void props.onDirectCommand()}
            >
              <Terminal size={16} aria-hidden="true" />
              <span className="composer-tool-label">Run as shell command</span>
            </button>
          )}
          {showDictation && (
            <button
              type="button"
              className={dictation.listening ? 'composer-tool-btn voice-listening' : 'composer-tool-btn'}
              title={dictation.listening ? 'Stop dictation' : 'Dictate message (push-to-talk)'}
              aria-label={dictation.listening ? 'Stop dictation' : 'Start dictation'}
              aria-pressed={dictation.listening}
              disabled={isThinking}
              onClick={dictation.toggle}
            >
              <Mic size={16} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="composer-bar-right">
          {compact && attach}
          {!compact && (
            <>
              <select
                className="composer-select"
                aria-label="Provider"
                value={apiType}
                onChange={(event) => void props.onProviderChange(event.target.value)}
              >
                <option value="cloud" disabled={!llmAvailability.cloudConfigured}>
                  Cloud
                </option>
                <option value="local" disabled={!llmAvailability.localConfigured}>
                  Local
                </option>
              </select>
              {models.length === 0 ? (
                <select className="composer-select" aria-label="Model" disabled value="">
                  <option value="">{local ? 'Set Ollama URL' : 'Add API key'}</option>
                </select>
              ) : (
                <select
                  ref={modelSelect}
                  className="composer-select"
                  aria-label="Model"
                  value={headerModelValue}
                  onChange={(event) => void props.onModelChange(event.target.value)}
                >
                  {models.map((m) => (
                    <option key={m.value} value={m.value}>
                      {m.label}
                    </option>
                  ))}
                </select>
              )}
            </>
          )}
          <button
            type="submit"
            className="composer-send-btn"
            aria-label="Send message"
            title="Send message"
            disabled={isThinking || (blank && pendingAttachments.length === 0)}
          >
            <ArrowUp size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
    </form>
  );
}

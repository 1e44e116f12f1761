import { useState } from 'react';
import { FileWarning, Mic } from 'lucide-react';
import {
  getErrorLogEnabled,
  getVoiceInputEnabled,
  setErrorLogEnabled,
  setVoiceInputEnabled,
} from '../app/PreferenceStore';
import { isDictationSupported } from '../chat/useDictation';

/** The local error log and microphone dictation switches. */
export function DiagnosticsSection() {
  const [errorLog, setErrorLog] = useState(getErrorLogEnabled);
  const [dictation, setDictation] = useState(getVoiceInputEnabled);
  const dictationSupported = isDictationSupported();

  return (
    <section className="settings-section">
      <h3 className="section-title">
        <FileWarning size={16} aria-hidden="true" />
        Diagnostics
      </h3>
      <p className="knowledge-muted">Optional local-only logs stored in app data. Nothing is sent to Wrenly or third parties.</p>
      <label className="agent-trust-option">
        <input
          type="checkbox"
          checked={errorLog}
          onChange={(event) => {
            setErrorLog(event.target.checked);
            setErrorLogEnabled(event.target.checked);
          }}
        />
        <span>
          <strong>Save agent errors locally</strong> — append structured errors to <code>error-log.jsonl</code> for
          debugging
        </span>
      </label>
      <h4 className="section-title diagnostics-voice-title">
        <Mic size={16} aria-hidden="true" />
        Voice input
      </h4>
      <p className="knowledge-muted">
        Push-to-talk dictation uses your browser/WebView speech engine (e.g. Apple or Google STT). Audio may be processed
        by the OS or browser vendor — not by Wrenly servers.
      </p>
      <label className="agent-trust-option">
        <input
          type="checkbox"
          checked={dictation}
          disabled={!dictationSupported}
          onChange={(event) => {
            setDictation(event.target.checked);
            setVoiceInputEnabled(event.target.checked);
          }}
        />
        <span>
          <strong>Enable microphone dictation</strong> — mic button in the composer
          {!dictationSupported && ' (not supported in this WebView)'}
        </span>
      </label>
    </section>
  );
}

import { useState } from 'react';
import { Download } from 'lucide-react';
import {
  getAutoCheckUpdates,
  getUpdateChannel,
  setAutoCheckUpdates,
  setUpdateChannel,
  type UpdateChannel,
} from '../app/PreferenceStore';
import { checkForUpdates, installUpdate, type UpdateCheckResult } from './updatesClient';

function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Update channel, the start-up check switch, and check / install. */
export function UpdatesSection() {
  const [channel, setChannel] = useState<UpdateChannel>(getUpdateChannel);
  const [checkOnStart, setCheckOnStart] = useState(getAutoCheckUpdates);
  const [status, setStatus] = useState<string | null>(null);
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [busy, setBusy] = useState(false);

  const chooseChannel = (next: UpdateChannel) => {
    setChannel(next);
    setUpdateChannel(next);
    setResult(null);
    setStatus(null);
  };

  const check = async () => {
    setBusy(true);
    setStatus('Checking for updates…');
    try {
      const found = await checkForUpdates(channel);
      setResult(found);
      setStatus(
        found.available
          ? `Update available: v${found.version ?? '?'}`
          : `You're on the latest ${channel} build (v${found.currentVersion}).`,
      );
    } catch (err) {
      setResult(null);
      setStatus(failureText(err));
    } finally {
      setBusy(false);
    }
  };

  const install = async () => {
    setBusy(true);
    setStatus('Downloading update…');
    try {
      // On success the program restarts; the section stays busy until then.
      await installUpdate(channel);
    } catch (err) {
      setStatus(failureText(err));
      setBusy(false);
    }
  };

  return (
    <section className="settings-section">
      <h3 className="section-title">
        <Download size={16} aria-hidden="true" />
        Updates
      </h3>
      <p className="knowledge-muted">
        Check GitHub Releases for signed installers. Beta channel includes pre-releases.
      </p>
      <div className="agent-trust-options">
        <label className="agent-trust-option">
          <input
            type="radio"
            name="updateChannel"
            checked={channel === 'stable'}
            onChange={() => chooseChannel('stable')}
          />
          <span>
            <strong>Stable</strong> — latest release
          </span>
        </label>
        <label className="agent-trust-option">
          <input type="radio" name="updateChannel" checked={channel === 'beta'} onChange={() => chooseChannel('beta')} />
          <span>
            <strong>Beta</strong> — alpha / pre-release builds
          </span>
        </label>
      </div>
      <label className="agent-trust-option">
        <input
          type="checkbox"
          checked={checkOnStart}
          onChange={(event) => {
            setCheckOnStart(event.target.checked);
            setAutoCheckUpdates(event.target.checked);
          }}
        />
        <span>
          <strong>Check for updates on startup</strong> — silent background check when the app opens
        </span>
      </label>
      <div className="settings-row update-actions">
        <button type="button" className="btn-secondary btn-sm" disabled={busy} onClick={() => void check()}>
          Check for updates
        </button>
        {result?.available && (
          <button type="button" className="btn primary btn-sm" disabled={busy} onClick={() => void install()}>
            {`Install v${result.version ?? ''}`}
          </button>
        )}
      </div>
      {status && <p className="knowledge-muted update-status">{status}</p>}
    </section>
  );
}

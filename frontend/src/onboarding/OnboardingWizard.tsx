import { useEffect, useRef, useState } from 'react';
import { Lock } from 'lucide-react';
import './onboarding.css';
import { APP_NAME, BRAND_EMOJI, BrandLogo } from '../app/brand';
import { useModalFocusTrap } from '../app/ModalFocusTrap';
import { markOnboardingComplete, setCloudModel, setLocalModel, setProvider, type Provider } from '../app/PreferenceStore';
import { saveCloudApiKey } from '../settings/apiKeySlots';
import { rejectionText } from '../settings/rejectionText';
import { CredentialClient, EnvConfigClient } from '../settings/settingsClients';
import {
  DEFAULT_CLOUD_MODEL,
  DEFAULT_ENDPOINT_MODELS as CLOUD_MODEL_OPTIONS,
  DEFAULT_LOCAL_MODEL,
  DEFAULT_OLLAMA_URL,
  pickCloudModel,
} from '../models/catalog';
import { isServerUrl } from './serverUrl';

export const MISSING_KEY_MESSAGE = 'Enter your API key or add OPENAI_API_KEY / DeepSeek_API_KEY to .env';
export const MISSING_URL_MESSAGE = 'Enter your Ollama server URL.';
export const INVALID_URL_MESSAGE = `Enter the Ollama server URL with http:// or https://, such as ${DEFAULT_OLLAMA_URL}.`;

/** The connection the user chose, for the root to apply to the model preferences. */
export interface OnboardingResult {
  provider: Provider;
  ollamaUrl: string;
  cloudModel: string;
  localModel: string;
}

export interface OnboardingWizardProps {
  onComplete(result: OnboardingResult): void;
}

/** The first-run dialog that connects the assistant to a cloud API or a local Ollama model. */
export function OnboardingWizard({ onComplete }: OnboardingWizardProps) {
  const [step, setStep] = useState<1 | 2>(1);
  const [provider, setChosenProvider] = useState<Provider>('cloud');
  const [apiKey, setApiKey] = useState('');
  const [ollamaUrl, setOllamaUrl] = useState(DEFAULT_OLLAMA_URL);
  const [cloudModel, setChosenCloudModel] = useState(DEFAULT_CLOUD_MODEL);
  const [localModel, setChosenLocalModel] = useState(DEFAULT_LOCAL_MODEL);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const [keyFromEnv, setKeyFromEnv] = useState(false);
  const alive = useRef(true);
  const card = useRef<HTMLDivElement>(null);
  // Not a native modal: the About dialog, opened from the menu, must be able to come above it.
  useModalFocusTrap(card, true);

  useEffect(() => {
    alive.current = true;
    EnvConfigClient.getEnvLlmConfig().then(
      (env) => {
        if (!alive.current || env?.deepseek_configured !== true) return;
        setKeyFromEnv(true);
        setChosenCloudModel(pickCloudModel(DEFAULT_CLOUD_MODEL, CLOUD_MODEL_OPTIONS));
      },
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const finish = async () => {
    if (saving) return;
    setError('');
    const key = apiKey.trim();
    const url = ollamaUrl.trim();
    if (provider === 'cloud' && key === '' && !keyFromEnv) {
      setError(MISSING_KEY_MESSAGE);
      return;
    }
    if (provider === 'local' && url === '') {
      setError(MISSING_URL_MESSAGE);
      return;
    }
    if (provider === 'local' && !isServerUrl(url)) {
      setError(INVALID_URL_MESSAGE);
      return;
    }
    setSaving(true);
    try {
      setProvider(provider);
      if (provider === 'cloud') {
        if (!keyFromEnv && key !== '') await saveCloudApiKey(key);
        setCloudModel(cloudModel);
      } else {
        await CredentialClient.storeCredential('ollama_url', url);
        setLocalModel(localModel);
      }
      markOnboardingComplete();
      // The key now lives in the keychain only.
      setApiKey('');
      onComplete({ provider, ollamaUrl: url, cloudModel, localModel });
    } catch (err) {
      if (alive.current) setError(rejectionText(err));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const providerCard = (value: Provider, emoji: string, title: string, description: string) => (
    <button
      type="button"
      className={provider === value ? 'provider-card selected' : 'provider-card'}
      aria-pressed={provider === value}
      onClick={() => setChosenProvider(value)}
    >
      <span className="provider-card-emoji" aria-hidden="true">
        {emoji}
      </span>
      <span className="provider-card-title">{title}</span>
      <span className="provider-card-desc">{description}</span>
    </button>
  );

  return (
    <div className="modal-overlay onboarding-overlay" role="presentation">
      <div ref={card} className="onboarding-card" role="dialog" aria-modal="true" aria-labelledby="onboarding-title">
        <div className="onboarding-spark">
          <BrandLogo size="lg" />
        </div>
        <h2 id="onboarding-title" className="onboarding-title">
          {`Welcome to ${APP_NAME}`}
        </h2>
        <p className="onboarding-subtitle">
          Connect a cloud API (DeepSeek, OpenAI-compatible) or a local Ollama model. Change anytime in Settings.
        </p>

        {step === 1 && (
          <div className="provider-cards" role="group" aria-label="Choose provider">
            {providerCard('cloud', BRAND_EMOJI, 'Cloud API', 'OpenAI-compatible endpoints')}
            {providerCard('local', '🖥️', 'Local model', 'Ollama on your machine')}
          </div>
        )}

        {step === 2 && provider === 'cloud' && (
          <div className="onboarding-form">
            {keyFromEnv ? (
              <p className="onboarding-hint api-key-env-note">
                <Lock size={12} aria-hidden="true" />
                <span>
                  {'Cloud API key is configured via '}
                  <code>.env</code>
                  {'. The value is not shown here.'}
                </span>
              </p>
            ) : (
              <>
                <label className="settings-label" htmlFor="onboarding-api-key">
                  API key
                </label>
                <input
                  id="onboarding-api-key"
                  className="settings-input"
                  type="password"
                  placeholder="Paste your cloud API key"
                  autoComplete="off"
                  spellCheck={false}
                  autoFocus
                  value={apiKey}
                  onChange={(event) => setApiKey(event.target.value)}
                />
                <p className="onboarding-hint">
                  Saved to your system keychain. Add or replace keys in Settings → API keys; endpoint in Cloud API.
                </p>
              </>
            )}
            <label className="settings-label" htmlFor="onboarding-cloud-model">
              Default model
            </label>
            <select
              id="onboarding-cloud-model"
              className="settings-select"
              value={cloudModel}
              onChange={(event) => setChosenCloudModel(event.target.value)}
            >
              {CLOUD_MODEL_OPTIONS.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </div>
        )}

        {step === 2 && provider === 'local' && (
          <div className="onboarding-form">
            <label className="settings-label" htmlFor="onboarding-ollama-url">
              Ollama server URL
            </label>
            <input
              id="onboarding-ollama-url"
              className="settings-input"
              type="text"
              placeholder={DEFAULT_OLLAMA_URL}
              autoFocus
              value={ollamaUrl}
              onChange={(event) => setOllamaUrl(event.target.value)}
            />
            <label className="settings-label" htmlFor="onboarding-local-model">
              Model name
            </label>
            <input
              id="onboarding-local-model"
              className="settings-input"
              type="text"
              placeholder={DEFAULT_LOCAL_MODEL}
              value={localModel}
              onChange={(event) => setChosenLocalModel(event.target.value)}
            />
            <p className="onboarding-hint">
              {'Run '}
              <code>{`ollama pull ${localModel === '' ? DEFAULT_LOCAL_MODEL : localModel}`}</code>
              {' if the model is not installed yet.'}
            </p>
          </div>
        )}

        {error !== '' && (
          <p className="onboarding-error" role="alert">
            {error}
          </p>
        )}

        <div className="onboarding-actions">
          {step === 1 ? (
            <button type="button" className="btn primary" onClick={() => setStep(2)}>
              Continue
            </button>
          ) : (
            <>
              <button type="button" className="btn secondary" onClick={() => setStep(1)}>
                Back
              </button>
              <button type="button" className="btn primary" disabled={saving} onClick={() => void finish()}>
                {saving ? 'Saving…' : 'Get started'}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

// The settings pane's "Model & API" and "Cloud API endpoint" sections.
import { useEffect, useRef, useState } from 'react';
import { Cpu, Globe } from 'lucide-react';
import { parseErrorPayload } from '../app/errors';
import type { Provider } from '../app/PreferenceStore';
import { CommitTextField } from './commitField';
import {
  BASE_URL_PLACEHOLDER,
  CLOUD_ENDPOINT_PRESETS,
  CUSTOM_ENDPOINT_ID,
  findEndpointPreset,
  saveCloudBaseUrl,
} from './endpoints';
import { getCloudApiConfig } from './modelsClient';
import type { CloudApiConfig, LlmAvailability } from './types';
import './modelSettings.css';

function failureText(err: unknown): string {
  const payload = parseErrorPayload(err);
  if (payload) return payload.message;
  if (err instanceof Error) return err.message;
  return String(err);
}

export interface ModelApiSectionProps {
  apiType: Provider;
  headerModelValue: string;
  ollamaUrl: string;
  localModel: string;
  llmAvailability: LlmAvailability;
  onProviderChange(provider: string): unknown;
  onModelChange(model: string): unknown;
  onOllamaUrlChange(url: string): unknown;
  onRerunOnboarding(): void;
}

export function ModelApiSection(props: ModelApiSectionProps) {
  const { apiType, headerModelValue, ollamaUrl, localModel, llmAvailability: availability } = props;
  const noCloudModels = availability.cloudModels.length === 0;

  const changeOllamaUrl = (url: string) => {
    Promise.resolve(props.onOllamaUrlChange(url)).catch((err) => console.error('Save Ollama URL:', err));
  };

  return (
    <section className="settings-section" aria-labelledby="model-api-title">
      <h3 id="model-api-title" className="section-title">
        <Cpu size={16} aria-hidden="true" style={{ color: 'var(--color-accent)' }} />
        Model &amp; API
      </h3>
      <label className="settings-row">
        <span className="settings-label">Provider</span>
        <select
          className="settings-select"
          value={apiType}
          onChange={(event) => props.onProviderChange(event.target.value)}
        >
          <option value="cloud" disabled={!availability.cloudConfigured}>
            Cloud API key
          </option>
          <option value="local" disabled={!availability.localConfigured}>
            Local Ollama
          </option>
        </select>
      </label>
      {apiType === 'cloud' ? (
        <>
          <label className="settings-row">
            <span className="settings-label">Model</span>
            {availability.cloudUsesCustomEndpoint ? (
              <CommitTextField
                className="settings-input"
                value={headerModelValue}
                placeholder="gpt-4o-mini"
                spellCheck={false}
                onCommit={(text) => props.onModelChange(text)}
              />
            ) : (
              <select
                className="settings-select"
                value={noCloudModels ? '' : headerModelValue}
                disabled={noCloudModels}
                onChange={(event) => props.onModelChange(event.target.value)}
              >
                {noCloudModels ? (
                  <option value="">Add a cloud API key (API keys section)</option>
                ) : (
                  availability.cloudModels.map((option) => (
                    <option key={option.value} value={option.value}>
                      {option.label}
                    </option>
                  ))
                )}
              </select>
            )}
          </label>
          <div>
            <button type="button" className="btn secondary" onClick={props.onRerunOnboarding}>
              Re-run setup wizard
            </button>
          </div>
        </>
      ) : (
        <>
          <label className="settings-row">
            <span className="settings-label">Ollama URL</span>
            <input
              type="text"
              className="settings-input"
              value={ollamaUrl}
              spellCheck={false}
              onChange={(event) => changeOllamaUrl(event.target.value)}
            />
          </label>
          <label className="settings-row">
            <span className="settings-label">Model name</span>
            <CommitTextField
              className="settings-input"
              value={localModel}
              spellCheck={false}
              onCommit={(text) => props.onModelChange(text)}
            />
          </label>
        </>
      )}
    </section>
  );
}

export interface CloudEndpointSectionProps {
  onChanged(): unknown;
}

export function CloudEndpointSection({ onChanged }: CloudEndpointSectionProps) {
  const [config, setConfig] = useState<CloudApiConfig | null>(null);
  const [choice, setChoice] = useState('deepseek');
  const [typedUrl, setTypedUrl] = useState('');
  const [status, setStatus] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);

  const load = async () => {
    const loaded = await getCloudApiConfig();
    if (!mounted.current) return;
    setConfig(loaded);
    const preset = findEndpointPreset(loaded.baseUrl);
    setChoice(preset ? preset.id : CUSTOM_ENDPOINT_ID);
    setTypedUrl(preset ? preset.baseUrl : loaded.baseUrl);
  };

  useEffect(() => {
    mounted.current = true;
    load().catch((err) => {
      if (mounted.current) setStatus(failureText(err));
    });
    return () => {
      mounted.current = false;
    };
    // Loaded once per mount; the pane mounts its sections anew on every opening.
  }, []);

  const save = async (url: string, done: string) => {
    setBusy(true);
    setStatus(null);
    try {
      await saveCloudBaseUrl(url);
      await load();
      Promise.resolve(onChanged()).catch((err) => console.error('Refresh after endpoint change:', err));
      if (mounted.current) setStatus(done);
    } catch (err) {
      if (mounted.current) setStatus(failureText(err));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const choosePreset = (id: string) => {
    setChoice(id);
    if (id === CUSTOM_ENDPOINT_ID) return;
    const preset = CLOUD_ENDPOINT_PRESETS.find((p) => p.id === id);
    if (!preset) return;
    setTypedUrl(preset.baseUrl);
    void save(preset.baseUrl, `Endpoint set to ${preset.label}.`);
  };

  const heading = (
    <h3 id="cloud-endpoint-title" className="section-title">
      <Globe size={16} aria-hidden="true" style={{ color: 'var(--color-accent)' }} />
      Cloud API endpoint
    </h3>
  );

  if (!config) {
    // Nothing to show until the configuration is read; a failed read says why.
    return status ? (
      <section className="settings-section" aria-labelledby="cloud-endpoint-title">
        {heading}
        <p className="model-settings-status" role="status">
          {status}
        </p>
      </section>
    ) : null;
  }

  const locked = config.baseUrlFromEnv;
  const showUrlField = choice === CUSTOM_ENDPOINT_ID || !findEndpointPreset(config.baseUrl);

  return (
    <section className="settings-section" aria-labelledby="cloud-endpoint-title">
      {heading}
      <p className="model-settings-hint">
        OpenAI-compatible chat completions URL. DeepSeek is the default; switch for OpenAI, Groq, Together, or a local
        LM Studio server.
      </p>
      {locked && (
        <p className="model-settings-hint">
          Base URL is locked by <code>CLOUD_API_BASE_URL</code> or <code>OPENAI_BASE_URL</code> in .env.
        </p>
      )}
      <label className="settings-row">
        <span className="settings-label">Provider</span>
        <select
          className="settings-select"
          value={choice}
          disabled={busy || locked}
          onChange={(event) => choosePreset(event.target.value)}
        >
          {CLOUD_ENDPOINT_PRESETS.map((preset) => (
            <option key={preset.id} value={preset.id}>
              {preset.label}
            </option>
          ))}
          <option value={CUSTOM_ENDPOINT_ID}>Custom URL</option>
        </select>
      </label>
      {showUrlField && (
        <div className="settings-row">
          <label className="settings-row">
            <span className="settings-label">Base URL</span>
            <input
              type="text"
              className="settings-input"
              value={typedUrl}
              placeholder={BASE_URL_PLACEHOLDER}
              spellCheck={false}
              disabled={busy || locked}
              onChange={(event) => setTypedUrl(event.target.value)}
            />
          </label>
          {!locked && (
            <div>
              <button
                type="button"
                className="btn primary"
                disabled={busy || typedUrl.trim() === ''}
                onClick={() => void save(typedUrl, 'Custom endpoint saved.')}
              >
                Save endpoint
              </button>
            </div>
          )}
        </div>
      )}
      <p className="model-settings-active">
        Active: <code>{config.baseUrl}</code>
        {config.isDefaultDeepseek ? ' (DeepSeek models)' : ' (enter model name manually below)'}
      </p>
      {status && (
        <p className="model-settings-status" role="status">
          {status}
        </p>
      )}
    </section>
  );
}

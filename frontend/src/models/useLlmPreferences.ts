// The provider and model choices of every chat request: loaded at start-up, kept in the page's
// preferences (names) and the Secret Service (the Ollama URL), and reconciled with what is usable.
import { useRef, useState } from 'react';
import {
  getCloudModel,
  getLocalModel,
  getProvider,
  isOnboardingComplete,
  setCloudModel,
  setLocalModel as storeLocalModel,
  setProvider,
  type Provider,
} from '../app/PreferenceStore';
import {
  checkLlmAvailability,
  DEFAULT_OLLAMA_URL,
  EMBEDDED_GGUF_MODEL,
  hasModel,
  headerModelValue,
  NO_AVAILABILITY,
  pickCloudModel,
} from './catalog';
import { appendUserPreference, getCredential, getEnvLlmConfig, hasLlmConfigured, storeCredential } from './modelsClient';
import type { LlmAvailability } from './types';

export interface LlmPreferences {
  apiType: Provider;
  selectedModel: string;
  localModel: string;
  ollamaUrl: string;
  llmAvailability: LlmAvailability;
  headerModelValue: string;
  showOnboarding: boolean;
  setShowOnboarding(show: boolean): void;
  prefsLoaded: boolean;
  initLlmPrefs(): Promise<LlmAvailability>;
  refreshLlmAvailability(ollamaUrl?: string): Promise<LlmAvailability>;
  saveOllamaUrl(url: string): Promise<void>;
  handleProviderChange(provider: string): void;
  handleModelChange(model: string): void;
  setApiType(provider: Provider): void;
  setOllamaUrl(url: string): void;
  setSelectedModel(model: string): void;
  setLocalModel(model: string): void;
}

// A full or refused local storage must not stop the page; the choice still holds for this run.
function persist(what: string, write: () => void): void {
  try {
    write();
  } catch (err) {
    console.error(`Could not store the ${what}:`, err);
  }
}

function note(text: string): void {
  appendUserPreference(text, 'settings').catch(() => {});
}

const storedOllamaUrl = () =>
  getCredential('ollama_url').then(
    (v) => v ?? '',
    () => '',
  );

export function useLlmPreferences(): LlmPreferences {
  const [apiType, setApiType] = useState<Provider>('cloud');
  const [selectedModel, setSelectedModel] = useState('deepseek-chat');
  const [localModel, setLocalModel] = useState('llama3.2');
  const [ollamaUrl, setOllamaUrl] = useState(DEFAULT_OLLAMA_URL);
  const [llmAvailability, setLlmAvailability] = useState<LlmAvailability>(NO_AVAILABILITY);
  const [showOnboarding, setShowOnboarding] = useState(false);
  const [prefsLoaded, setPrefsLoaded] = useState(false);

  // Handlers run after awaits and from views rendered earlier; they act on the latest values.
  const live = useRef({ apiType, llmAvailability });
  live.current = { apiType, llmAvailability };

  const changeProvider = (provider: Provider) => {
    live.current.apiType = provider;
    setApiType(provider);
  };
  const changeAvailability = (availability: LlmAvailability) => {
    live.current.llmAvailability = availability;
    setLlmAvailability(availability);
  };

  const initLlmPrefs = async (): Promise<LlmAvailability> => {
    const stored = getProvider();
    changeProvider(stored);
    setSelectedModel(getCloudModel());
    setLocalModel(getLocalModel());

    // The reads below do not depend on each other: ask them together, the chat view waits on them.
    const configuredAnswer = hasLlmConfigured().catch(() => false);
    const [env, url] = await Promise.all([getEnvLlmConfig(), storedOllamaUrl()]);
    if (env.deepseek_configured === true) {
      changeProvider('cloud');
      persist('provider', () => setProvider('cloud'));
    }
    if (url !== '') setOllamaUrl(url);

    const availability = await checkLlmAvailability({ ollamaUrl: url });
    changeAvailability(availability);

    const model = pickCloudModel(getCloudModel(), availability.cloudModels, availability.cloudUsesCustomEndpoint);
    setSelectedModel(model);
    persist('cloud model', () => setCloudModel(model));

    if (stored === 'cloud' && !availability.cloudConfigured && availability.localConfigured) {
      changeProvider('local');
      persist('provider', () => setProvider('local'));
    } else if (stored === 'local' && !availability.localConfigured && availability.cloudConfigured) {
      changeProvider('cloud');
      persist('provider', () => setProvider('cloud'));
    }

    const configured = await configuredAnswer;
    if (configured !== true && !isOnboardingComplete()) {
      setShowOnboarding(true);
    }
    setPrefsLoaded(true);
    return availability;
  };

  const refreshLlmAvailability = async (givenUrl?: string): Promise<LlmAvailability> => {
    const url = givenUrl !== undefined ? givenUrl : await storedOllamaUrl();
    const availability = await checkLlmAvailability({ ollamaUrl: url });
    changeAvailability(availability);

    const storedModel = getCloudModel();
    const model = pickCloudModel(storedModel, availability.cloudModels, availability.cloudUsesCustomEndpoint);
    setSelectedModel(model);
    if (model !== storedModel) persist('cloud model', () => setCloudModel(model));

    const current = live.current.apiType;
    if (current === 'cloud' && !availability.cloudConfigured && availability.localConfigured) {
      changeProvider('local');
      persist('provider', () => setProvider('local'));
    } else if (current === 'local' && !availability.localConfigured && availability.cloudConfigured) {
      changeProvider('cloud');
      persist('provider', () => setProvider('cloud'));
    }

    if (hasModel(availability.localModels, EMBEDDED_GGUF_MODEL) && !hasModel(availability.localModels, getLocalModel())) {
      setLocalModel(EMBEDDED_GGUF_MODEL);
      persist('local model', () => storeLocalModel(EMBEDDED_GGUF_MODEL));
    }
    return availability;
  };

  // A failed store skips the re-check; the field keeps showing what was typed.
  const saveOllamaUrl = async (url: string): Promise<void> => {
    setOllamaUrl(url);
    await storeCredential('ollama_url', url);
    await refreshLlmAvailability(url);
  };

  const handleProviderChange = (provider: string) => {
    const availability = live.current.llmAvailability;
    if (provider === 'cloud' ? !availability.cloudConfigured : provider === 'local' ? !availability.localConfigured : true) {
      return;
    }
    changeProvider(provider as Provider);
    persist('provider', () => setProvider(provider));
    note('LLM provider set to ' + provider);
  };

  const handleModelChange = (model: string) => {
    if (model === '') return;
    const { apiType: current, llmAvailability: availability } = live.current;
    if (current === 'cloud') {
      if (!availability.cloudUsesCustomEndpoint && !hasModel(availability.cloudModels, model)) return;
      setSelectedModel(model);
      persist('cloud model', () => setCloudModel(model));
      note('Cloud model: ' + model);
    } else {
      setLocalModel(model);
      persist('local model', () => storeLocalModel(model));
      note('Local Ollama model: ' + model);
    }
  };

  return {
    apiType,
    selectedModel,
    localModel,
    ollamaUrl,
    llmAvailability,
    headerModelValue: headerModelValue(apiType, selectedModel, localModel, llmAvailability),
    showOnboarding,
    setShowOnboarding,
    prefsLoaded,
    initLlmPrefs,
    refreshLlmAvailability,
    saveOllamaUrl,
    handleProviderChange,
    handleModelChange,
    setApiType: changeProvider,
    setOllamaUrl,
    setSelectedModel,
    setLocalModel,
  };
}

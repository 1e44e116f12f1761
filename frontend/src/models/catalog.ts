// The model lists offered for each provider and the check of which providers can be used.
import {
  getAgentSettings,
  getCloudApiConfig,
  getCredential,
  getEmbeddedLlmStatus,
  getEnvLlmConfig,
  hasCredential,
} from './modelsClient';
import type { LlmAvailability, ModelOption } from './types';

export const DEFAULT_CLOUD_MODEL = 'deepseek-chat';
export const DEFAULT_LOCAL_MODEL = 'llama3.2';
/** Where a local Ollama server listens unless the user says otherwise. */
export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';
export const EMBEDDED_GGUF_MODEL = 'embedded-gguf';

export const DEFAULT_ENDPOINT_MODELS: readonly ModelOption[] = [
  { value: 'deepseek-chat', label: 'DeepSeek Chat' },
  { value: 'deepseek-reasoner', label: 'DeepSeek Reasoner' },
];

export const CUSTOM_ENDPOINT_MODELS: readonly ModelOption[] = [
  { value: 'gpt-4o-mini', label: 'gpt-4o-mini' },
  { value: 'gpt-4o', label: 'gpt-4o' },
  { value: 'llama-3.3-70b-versatile', label: 'llama-3.3-70b (Groq)' },
];

export const OLLAMA_MODELS: readonly ModelOption[] = ['llama3.2', 'llama3', 'mistral', 'qwen2.5-coder'].map(
  (name) => ({ value: name, label: name }),
);

export const EMBEDDED_GGUF_OPTION: ModelOption = { value: EMBEDDED_GGUF_MODEL, label: 'Embedded GGUF (local file)' };

export const NO_AVAILABILITY: LlmAvailability = {
  cloudConfigured: false,
  localConfigured: false,
  cloudModels: [],
  localModels: [],
  cloudUsesCustomEndpoint: false,
};

export const hasModel = (list: readonly ModelOption[], model: string) => list.some((o) => o.value === model);

export function firstModelOf(list: readonly ModelOption[]): string {
  return list.length > 0 ? list[0].value : DEFAULT_CLOUD_MODEL;
}

/** The model itself when it may be used with this list, else the list's first. */
export function pickCloudModel(model: string, list: readonly ModelOption[], anyName = false): string {
  if (model.trim() !== '' && (anyName || hasModel(list, model))) {
    return model;
  }
  return firstModelOf(list);
}

async function embeddedModelUsable(): Promise<boolean> {
  try {
    const settings = await getAgentSettings();
    if (!settings.useGgufForLocalChat || (settings.commandPlannerGgufPath ?? '').trim() === '') {
      return false;
    }
    const status = await getEmbeddedLlmStatus();
    return status.available === true;
  } catch {
    return false;
  }
}

export interface AvailabilityOptions {
  /** Judge this Ollama URL (even when empty) instead of the stored one. */
  ollamaUrl?: string;
}

/**
 * Which providers are usable now. Fails when the environment or cloud configuration cannot be
 * read; the other reads count as "not configured" when they fail.
 */
export async function checkLlmAvailability(options: AvailabilityOptions = {}): Promise<LlmAvailability> {
  // Independent reads, asked together: each is a round trip to the native side.
  const [env, cloud, storedKey, judgedUrl, embedded] = await Promise.all([
    getEnvLlmConfig(),
    getCloudApiConfig(),
    hasCredential('llm_api_key').catch(() => false),
    // A URL to judge is given when the caller already holds one; the stored one is read otherwise.
    options.ollamaUrl ??
      getCredential('ollama_url').then(
        (v) => v ?? '',
        () => '',
      ),
    embeddedModelUsable(),
  ]);
  const cloudConfigured = env.deepseek_configured === true || storedKey === true;
  const ollamaConfigured = judgedUrl.trim() !== '';

  const localModels: ModelOption[] = [];
  if (embedded) localModels.push(EMBEDDED_GGUF_OPTION);
  if (ollamaConfigured) localModels.push(...OLLAMA_MODELS);

  let cloudModels: ModelOption[] = [];
  if (cloudConfigured) {
    cloudModels = [...(cloud.isDefaultDeepseek ? DEFAULT_ENDPOINT_MODELS : CUSTOM_ENDPOINT_MODELS)];
  }

  return {
    cloudConfigured,
    localConfigured: ollamaConfigured || embedded,
    cloudModels,
    localModels,
    cloudUsesCustomEndpoint: cloudConfigured && !cloud.isDefaultDeepseek,
  };
}

/** The model the pickers show for the current provider. */
export function headerModelValue(
  apiType: 'cloud' | 'local',
  selectedModel: string,
  localModel: string,
  availability: LlmAvailability,
): string {
  if (apiType === 'cloud') {
    if (availability.cloudUsesCustomEndpoint) return selectedModel;
    if (hasModel(availability.cloudModels, selectedModel)) return selectedModel;
    return availability.cloudModels[0]?.value ?? '';
  }
  if (hasModel(availability.localModels, localModel)) return localModel;
  return availability.localModels[0]?.value ?? '';
}

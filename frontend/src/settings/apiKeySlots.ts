// The cloud API key as the settings show it: where it comes from, and adding or removing it.
import { CredentialClient, EnvConfigClient } from './settingsClients';
import type { CredentialKey } from './types';

export interface ApiKeySlot {
  id: string;
  credentialKey: CredentialKey;
  name: string;
  description: string;
  envHint: string;
}

export const CloudApiKeySlot: ApiKeySlot = {
  id: 'deepseek',
  credentialKey: 'llm_api_key',
  name: 'Cloud LLM API',
  description: 'OpenAI-compatible API key (DeepSeek default; also OpenAI, Groq, Together, etc.).',
  envHint: 'DeepSeek_API_KEY or OPENAI_API_KEY',
};

export type KeySource = 'env' | 'keychain' | 'none';

export interface KeySlotStatus {
  slot: ApiKeySlot;
  configured: boolean;
  source: KeySource;
  envPath: string | null;
  lockedByEnv: boolean;
}

export const EMPTY_KEY_MESSAGE = 'API key cannot be empty.';

export async function listKeySlots(): Promise<KeySlotStatus[]> {
  const env = await EnvConfigClient.getEnvLlmConfig();
  const keySource = await EnvConfigClient.getCloudApiKeySource();
  const stored = await CredentialClient.hasCredential(CloudApiKeySlot.credentialKey);
  const fromEnv = env.deepseek_configured || keySource === 'env';
  const source: KeySource = fromEnv ? 'env' : stored || keySource === 'keychain' ? 'keychain' : 'none';
  return [
    {
      slot: CloudApiKeySlot,
      configured: env.deepseek_configured || stored || keySource !== 'none',
      source,
      envPath: env.env_path ?? null,
      lockedByEnv: env.deepseek_configured,
    },
  ];
}

/** Stores the key trimmed; a blank key is refused. */
export async function saveApiKey(slot: ApiKeySlot, value: string): Promise<void> {
  const key = value.trim();
  if (key === '') throw new Error(EMPTY_KEY_MESSAGE);
  await CredentialClient.storeCredential(slot.credentialKey, key);
}

export function removeApiKey(slot: ApiKeySlot): Promise<void> {
  return CredentialClient.deleteCredential(slot.credentialKey);
}

export function keyStatusLabel(status: Pick<KeySlotStatus, 'configured' | 'source'>): string {
  if (!status.configured) return 'Not set';
  return status.source === 'env' ? 'Set (from .env)' : 'Set (keychain)';
}

/** The onboarding dialog's way of storing the cloud key. */
export const saveCloudApiKey = (value: string) => saveApiKey(CloudApiKeySlot, value);

export const ApiKeySlots = { listKeySlots, saveApiKey, removeApiKey, keyStatusLabel };

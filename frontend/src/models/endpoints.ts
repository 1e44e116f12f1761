// The cloud endpoint presets and the calls that read and set the cloud base URL.
import { storeCredential } from './modelsClient';
import type { CloudEndpointPreset } from './types';

/** The native side's default endpoint comes first. */
export const CLOUD_ENDPOINT_PRESETS: readonly CloudEndpointPreset[] = [
  { id: 'deepseek', label: 'DeepSeek', baseUrl: 'https://api.deepseek.com' },
  { id: 'openai', label: 'OpenAI', baseUrl: 'https://api.openai.com/v1' },
  { id: 'groq', label: 'Groq', baseUrl: 'https://api.groq.com/openai/v1' },
  { id: 'together', label: 'Together', baseUrl: 'https://api.together.xyz/v1' },
  { id: 'lmstudio', label: 'LM Studio (local)', baseUrl: 'http://localhost:1234/v1' },
];

export const CUSTOM_ENDPOINT_ID = 'custom';
export const BASE_URL_PLACEHOLDER = 'https://api.example.com/v1';

const withoutTrailingSlashes = (url: string) => url.replace(/\/+$/, '');

/** Stores the base-URL override; the empty text drops it. */
export async function saveCloudBaseUrl(url: string): Promise<void> {
  const trimmed = url.trim();
  await storeCredential('cloud_api_base_url', trimmed === '' ? '' : withoutTrailingSlashes(trimmed));
}

export function findEndpointPreset(url: string): CloudEndpointPreset | undefined {
  const wanted = withoutTrailingSlashes(url.trim());
  return CLOUD_ENDPOINT_PRESETS.find((preset) => preset.baseUrl === wanted);
}

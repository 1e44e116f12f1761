// Every native call of the model settings.
import { invoke } from '../ipc';
import type { AgentSettingsDto } from '../agent/types';
import type { CloudApiConfig, EmbeddedLlmStatus, EnvLlmConfig } from './types';

/** The credential accounts this folder reads and writes. */
export type CredentialAccount = 'llm_api_key' | 'ollama_url' | 'cloud_api_base_url';

export const getEnvLlmConfig = () => invoke<EnvLlmConfig>('get_env_llm_config');

export const getCloudApiConfig = () => invoke<CloudApiConfig>('get_cloud_api_config');

export const getEmbeddedLlmStatus = () => invoke<EmbeddedLlmStatus>('embedded_llm_status');

export const hasLlmConfigured = () => invoke<boolean>('has_llm_configured');

export const getAgentSettings = () => invoke<AgentSettingsDto>('get_agent_settings');

export const hasCredential = (key: CredentialAccount) => invoke<boolean>('has_credential', { key });

export const getCredential = (key: CredentialAccount) => invoke<string | null>('get_credential', { key });

export const storeCredential = (key: CredentialAccount, value: string) =>
  invoke<null>('store_credential', { key, value });

export const appendUserPreference = (note: string, source: string) =>
  invoke<unknown>('append_user_preference', { note, source });

// Every native call of the model settings.
import { invoke } from '../ipc';

/** The credential accounts this folder reads and writes. */
export type CredentialAccount = 'llm_api_key' | 'ollama_url' | 'cloud_api_base_url';

export const getEnvLlmConfig = () => invoke('get_env_llm_config');

export const getCloudApiConfig = () => invoke('get_cloud_api_config');

export const getEmbeddedLlmStatus = () => invoke('embedded_llm_status');

export const hasLlmConfigured = () => invoke('has_llm_configured');

export const getAgentSettings = () => invoke('get_agent_settings');

export const hasCredential = (key: CredentialAccount) => invoke('has_credential', { key });

export const getCredential = (key: CredentialAccount) => invoke('get_credential', { key });

export const storeCredential = (key: CredentialAccount, value: string) =>
  invoke('store_credential', { key, value });

export const appendUserPreference = (note: string, source: string) =>
  invoke('append_user_preference', { note, source });

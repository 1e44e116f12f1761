// The settings' wire records come from the IPC contract; the records below are the page's.
export type { AgentSettingsDto, CloudApiKeySource, EnvLlmConfig } from '../ipc';

/** The accounts the credential commands accept. */
export type CredentialKey = 'llm_api_key' | 'ollama_url' | 'cloud_api_base_url';

export interface CommandPlannerSettings {
  enabled: boolean;
  model: string;
  useChatLocalModel: boolean;
  ggufPath: string;
}

export interface AgentExperimentalFlags {
  useGgufForLocalChat: boolean;
  sandboxShellInYolo: boolean;
}

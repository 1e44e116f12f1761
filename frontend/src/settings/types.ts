// Wire records of the settings, credential and environment commands.

/** The reply of `get_agent_settings` and of every settings setter. */
export interface AgentSettingsDto {
  workspaceRoot: string;
  trustMode: string;
  homeDir: string;
  commandPlannerEnabled: boolean;
  commandPlannerModel: string;
  commandPlannerUseChatLocalModel: boolean;
  commandPlannerGgufPath: string;
  useGgufForLocalChat: boolean;
  sandboxShellInYolo: boolean;
  sandboxLevel: string;
}

/** The reply of `get_env_llm_config`. */
export interface EnvLlmConfig {
  deepseek_configured: boolean;
  env_path: string | null;
  cloud_base_url_from_env: boolean;
}

/** The reply of `get_cloud_api_key_source`. */
export type CloudApiKeySource = 'env' | 'keychain' | 'none';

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

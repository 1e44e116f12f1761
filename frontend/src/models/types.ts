// Wire records of the model settings: what the configuration and status commands send back,
// and the option lists the pickers show.

/** One entry of a model picker. */
export interface ModelOption {
  value: string;
  label: string;
}

/** A known OpenAI-compatible endpoint. */
export interface CloudEndpointPreset {
  id: string;
  label: string;
  baseUrl: string;
}

/** The reply of `get_cloud_api_config`. */
export interface CloudApiConfig {
  baseUrl: string;
  isDefaultDeepseek: boolean;
  apiKeyConfigured: boolean;
  baseUrlFromEnv: boolean;
}

/** The reply of `get_env_llm_config`. */
export interface EnvLlmConfig {
  deepseek_configured: boolean;
  env_path: string | null;
  cloud_base_url_from_env: boolean;
}

/** The reply of `embedded_llm_status`. */
export interface EmbeddedLlmStatus {
  available: boolean;
  loaded: boolean;
  modelPath: string | null;
  message: string;
}

/** Which providers can be used and which models to offer for each. */
export interface LlmAvailability {
  cloudConfigured: boolean;
  localConfigured: boolean;
  cloudModels: ModelOption[];
  localModels: ModelOption[];
  cloudUsesCustomEndpoint: boolean;
}

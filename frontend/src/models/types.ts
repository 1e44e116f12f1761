// Wire records of the model settings: what the configuration and status commands send back,
// and the option lists the pickers show.
export type { CloudApiConfig, EmbeddedLlmStatus, EnvLlmConfig } from '../ipc';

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

/** Which providers can be used and which models to offer for each. */
export interface LlmAvailability {
  cloudConfigured: boolean;
  localConfigured: boolean;
  cloudModels: ModelOption[];
  localModels: ModelOption[];
  cloudUsesCustomEndpoint: boolean;
}

// The model settings: the preferences hook, the option lists and the settings sections.
export { useLlmPreferences, type LlmPreferences } from './useLlmPreferences';
export {
  checkLlmAvailability,
  CUSTOM_ENDPOINT_MODELS,
  DEFAULT_ENDPOINT_MODELS,
  DEFAULT_OLLAMA_URL,
  EMBEDDED_GGUF_OPTION,
  firstModelOf,
  headerModelValue,
  OLLAMA_MODELS,
  pickCloudModel,
} from './catalog';
export { CLOUD_ENDPOINT_PRESETS, findEndpointPreset, saveCloudBaseUrl } from './endpoints';
export { getEmbeddedLlmStatus } from './modelsClient';
export { CloudEndpointSection, ModelApiSection } from './ModelSettingsSection';
export type * from './types';

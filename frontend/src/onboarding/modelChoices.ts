// The model choices the first-run dialog offers. They match the model settings' own lists;
// when those move to a shared module, this one should import them instead.

export interface ModelOption {
  label: string;
  value: string;
}

export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';
export const DEFAULT_CLOUD_MODEL = 'deepseek-chat';
export const DEFAULT_LOCAL_MODEL = 'llama3.2';

export const CLOUD_MODEL_OPTIONS: readonly ModelOption[] = [
  { label: 'DeepSeek Chat', value: 'deepseek-chat' },
  { label: 'DeepSeek Reasoner', value: 'deepseek-reasoner' },
];

/** The wanted model when the list has it, else the list's first. */
export function pickCloudModel(wanted: string, options: readonly ModelOption[] = CLOUD_MODEL_OPTIONS): string {
  return options.some((o) => o.value === wanted) ? wanted : (options[0]?.value ?? wanted);
}

/** Whether a text can be an Ollama server address at all: an absolute http or https URL. */
export function isServerUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

import { invoke } from '../ipc';

/** What the embedded-model worker reports about itself. */
export interface EmbeddedLlmStatus {
  available: boolean;
  modelPath: string | null;
  message: string;
}

export function getEmbeddedLlmStatus(): Promise<EmbeddedLlmStatus> {
  return invoke<EmbeddedLlmStatus>('embedded_llm_status');
}

// A fake native side for the model settings tests: one record of what is configured.
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';

export interface ModelWorld {
  envKey: boolean;
  storedKey: boolean | 'fails';
  storedOllamaUrl: string | 'fails';
  baseUrl: string;
  isDefaultDeepseek: boolean | 'fails';
  baseUrlFromEnv: boolean;
  ggufChat: boolean;
  ggufPath: string;
  embeddedAvailable: boolean;
  hasLlmConfigured: boolean | 'fails';
  envFails: boolean;
  storeFails: boolean;
}

export const defaultWorld = (): ModelWorld => ({
  envKey: false,
  storedKey: false,
  storedOllamaUrl: '',
  baseUrl: 'https://api.deepseek.com',
  isDefaultDeepseek: true,
  baseUrlFromEnv: false,
  ggufChat: false,
  ggufPath: '',
  embeddedAvailable: false,
  hasLlmConfigured: false,
  envFails: false,
  storeFails: false,
});

const refuse = (text: string) => Promise.reject(text);

export function installModelWorld(world: ModelWorld): FakeBridge {
  return installFakeBridge({
    get_env_llm_config: () =>
      world.envFails
        ? refuse('env unreadable')
        : { deepseek_configured: world.envKey, env_path: null, cloud_base_url_from_env: world.baseUrlFromEnv },
    get_cloud_api_config: () =>
      world.isDefaultDeepseek === 'fails'
        ? refuse('Failed to retrieve credential from system keychain: locked')
        : {
            baseUrl: world.baseUrl,
            isDefaultDeepseek: world.isDefaultDeepseek,
            apiKeyConfigured: world.envKey || world.storedKey === true,
            baseUrlFromEnv: world.baseUrlFromEnv,
          },
    has_credential: () => (world.storedKey === 'fails' ? refuse('keychain locked') : world.storedKey),
    get_credential: () => (world.storedOllamaUrl === 'fails' ? refuse('keychain locked') : world.storedOllamaUrl),
    store_credential: ({ key, value }) => {
      if (world.storeFails) return refuse('Failed to write credential to system keychain: locked');
      if (key === 'ollama_url') world.storedOllamaUrl = String(value);
      if (key === 'cloud_api_base_url') {
        world.baseUrl = value === '' ? 'https://api.deepseek.com' : String(value);
        world.isDefaultDeepseek = world.baseUrl === 'https://api.deepseek.com';
      }
      return null;
    },
    get_agent_settings: () => ({
      workspaceRoot: '/home/u',
      trustMode: 'standard',
      homeDir: '/home/u',
      commandPlannerEnabled: false,
      commandPlannerModel: 'llama3.2:1b',
      commandPlannerUseChatLocalModel: false,
      commandPlannerGgufPath: world.ggufPath,
      useGgufForLocalChat: world.ggufChat,
      sandboxShellInYolo: false,
      sandboxLevel: 'none',
    }),
    embedded_llm_status: () => ({ available: world.embeddedAvailable, loaded: false, modelPath: null, message: 'status' }),
    has_llm_configured: () => (world.hasLlmConfigured === 'fails' ? refuse('keychain locked') : world.hasLlmConfigured),
    append_user_preference: () => null,
  });
}

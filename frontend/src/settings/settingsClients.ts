// Thin clients of the settings, credential and environment commands that several views share.
import { invoke, openDialog } from '../ipc';
import type {
  AgentExperimentalFlags,
  AgentSettingsDto,
  CommandPlannerSettings,
  CredentialKey,
} from './types';

export const CredentialClient = {
  /** The stored value, or the empty text when there is none or the store cannot be read. */
  getCredential: (key: CredentialKey) => invoke('get_credential', { key }).catch(() => ''),
  storeCredential: async (key: CredentialKey, value: string) => {
    await invoke('store_credential', { key, value });
  },
  deleteCredential: async (key: CredentialKey) => {
    await invoke('delete_credential', { key });
  },
  hasCredential: (key: CredentialKey) => invoke('has_credential', { key }).catch(() => false),
  hasLlmConfigured: () => invoke('has_llm_configured').catch(() => false),
};

export const EnvConfigClient = {
  getEnvLlmConfig: () => invoke('get_env_llm_config'),
  getCloudApiKeySource: () => invoke('get_cloud_api_key_source'),
};

export const AgentSettingsClient = {
  getAgentSettings: () => invoke('get_agent_settings'),
  setWorkspaceRoot: (path: string) => invoke('set_workspace_root', { path }),
  setTrustMode: (mode: string) => invoke('set_trust_mode', { mode }),
  setCommandPlanner: ({ enabled, model, useChatLocalModel, ggufPath }: CommandPlannerSettings) =>
    invoke('set_command_planner', { enabled, model, useChatLocalModel, ggufPath }),
  setAgentExperimentalFlags: ({ useGgufForLocalChat, sandboxShellInYolo }: AgentExperimentalFlags) =>
    invoke('set_agent_experimental_flags', { useGgufForLocalChat, sandboxShellInYolo }),
  /** Lets the user pick the workspace folder; null when the picker is cancelled. */
  chooseWorkspaceFolder: async (): Promise<AgentSettingsDto | null> => {
    const picked = await openDialog({ title: 'Choose workspace folder', directory: true, multiple: false });
    if (typeof picked !== 'string') return null;
    return AgentSettingsClient.setWorkspaceRoot(picked);
  },
};

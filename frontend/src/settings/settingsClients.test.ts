import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AgentSettingsDto, CloudApiKeySource, CommandName } from '../ipc';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { keyStatusLabel, listKeySlots, saveApiKey } from './apiKeySlots';
import { AgentSettingsClient, CredentialClient } from './settingsClients';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

const refuse = (cmd: CommandName) =>
  bridge.handle(cmd, () => {
    throw 'Failed to retrieve credential from system keychain: locked';
  });

describe('settings clients', () => {
  it('read failures as empty or false, and pass write failures on', async () => {
    for (const cmd of ['get_credential', 'has_credential', 'has_llm_configured', 'store_credential', 'delete_credential'] as const) refuse(cmd);
    expect(await CredentialClient.getCredential('ollama_url')).toBe('');
    expect(await CredentialClient.hasCredential('llm_api_key')).toBe(false);
    expect(await CredentialClient.hasLlmConfigured()).toBe(false);
    await expect(CredentialClient.storeCredential('llm_api_key', 'k')).rejects.toBe('Failed to retrieve credential from system keychain: locked');
    await expect(CredentialClient.deleteCredential('llm_api_key')).rejects.toBeTruthy();
  });

  it.each([
    [null, null, []],
    [['/a', '/b'], null, []],
    ['/home/u/ws', { workspaceRoot: '/home/u/ws' }, [{ path: '/home/u/ws' }]],
  ])('picks the workspace folder: picker answers %j', async (picked, reply, sets) => {
    bridge.handle('plugin:dialog|open', () => picked);
    bridge.handle('set_workspace_root', ({ path }) => ({ workspaceRoot: path }) as AgentSettingsDto);
    expect(await AgentSettingsClient.chooseWorkspaceFolder()).toEqual(reply);
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([
      { options: { title: 'Choose workspace folder', directory: true, multiple: false } },
    ]);
    expect(bridge.callsOf('set_workspace_root')).toEqual(sets);
  });

  it('sends the planner and flag records with their own keys', async () => {
    bridge.handle('set_command_planner', () => ({}) as AgentSettingsDto);
    bridge.handle('set_agent_experimental_flags', () => ({}) as AgentSettingsDto);
    await AgentSettingsClient.setCommandPlanner({ enabled: true, model: 'm', useChatLocalModel: false, ggufPath: '' });
    await AgentSettingsClient.setAgentExperimentalFlags({ useGgufForLocalChat: false, sandboxShellInYolo: true });
    expect(bridge.callsOf('set_command_planner')).toEqual([{ enabled: true, model: 'm', useChatLocalModel: false, ggufPath: '' }]);
    expect(bridge.callsOf('set_agent_experimental_flags')).toEqual([{ useGgufForLocalChat: false, sandboxShellInYolo: true }]);
  });
});

describe('key slots', () => {
  it.each([
    ['a key in the environment', { deepseek_configured: true, env_path: '/p/.env' }, 'env', false, [true, 'env', true, 'Set (from .env)']],
    ['an environment source only', { deepseek_configured: false, env_path: null }, 'env', false, [true, 'env', false, 'Set (from .env)']],
    ['a stored key', { deepseek_configured: false, env_path: null }, 'keychain', true, [true, 'keychain', false, 'Set (keychain)']],
    ['a stored key the source misses', { deepseek_configured: false, env_path: null }, 'none', true, [true, 'keychain', false, 'Set (keychain)']],
    ['nothing', { deepseek_configured: false, env_path: null }, 'none', false, [false, 'none', false, 'Not set']],
  ])('with %s', async (_name, env, source, stored, [configured, shownSource, locked, label]) => {
    bridge.handle('get_env_llm_config', () => ({ cloud_base_url_from_env: false, ...env }));
    bridge.handle('get_cloud_api_key_source', () => source as CloudApiKeySource);
    bridge.handle('has_credential', () => stored);
    const [status] = await listKeySlots();
    expect([status.configured, status.source, status.lockedByEnv, keyStatusLabel(status)]).toEqual([configured, shownSource, locked, label]);
    expect(status.envPath).toBe(env.env_path);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['get_env_llm_config', 'get_cloud_api_key_source', 'has_credential']);
    expect(bridge.callsOf('has_credential')).toEqual([{ key: 'llm_api_key' }]);
  });

  it('stores a key trimmed and refuses a blank one', async () => {
    bridge.handle('store_credential', () => null);
    await saveApiKey({ credentialKey: 'llm_api_key' } as never, '  sk-1  ');
    await expect(saveApiKey({ credentialKey: 'llm_api_key' } as never, ' \t')).rejects.toThrow('API key cannot be empty.');
    expect(bridge.callsOf('store_credential')).toEqual([{ key: 'llm_api_key', value: 'sk-1' }]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import type { FakeBridge } from '../ipc/fakeBridge';
import { checkLlmAvailability, findEndpointPreset, pickCloudModel, DEFAULT_ENDPOINT_MODELS, CUSTOM_ENDPOINT_MODELS } from './index';
import { defaultWorld, installModelWorld, type ModelWorld } from './testBridge';
import { useLlmPreferences } from './useLlmPreferences';

let fake: FakeBridge;
let world: ModelWorld;

beforeEach(() => {
  localStorage.clear();
  world = defaultWorld();
  fake = installModelWorld(world);
});
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
  localStorage.clear();
});

const ollama = ['llama3.2', 'llama3', 'mistral', 'qwen2.5-coder'];
const values = (list: { value: string }[]) => list.map((o) => o.value);

describe('availability', () => {
  it.each<[string, Partial<ModelWorld>, string | undefined, object]>([
    ['nothing configured', {}, undefined, { cloudConfigured: false, localConfigured: false, cloudModels: [], localModels: [], cloudUsesCustomEndpoint: false }],
    ['a key in the environment', { envKey: true }, undefined, { cloudConfigured: true, cloudModels: values([...DEFAULT_ENDPOINT_MODELS]), cloudUsesCustomEndpoint: false }],
    ['a stored key and a custom endpoint', { storedKey: true, isDefaultDeepseek: false }, undefined, { cloudConfigured: true, cloudModels: values([...CUSTOM_ENDPOINT_MODELS]), cloudUsesCustomEndpoint: true }],
    ['a custom endpoint without a key', { isDefaultDeepseek: false }, undefined, { cloudConfigured: false, cloudUsesCustomEndpoint: false }],
    ['an unreadable key store', { storedKey: 'fails', storedOllamaUrl: 'fails' }, undefined, { cloudConfigured: false, localConfigured: false }],
    ['a stored Ollama URL', { storedOllamaUrl: 'http://box:11434' }, undefined, { localConfigured: true, localModels: ollama }],
    ['a blank stored Ollama URL', { storedOllamaUrl: '   ' }, undefined, { localConfigured: false }],
    ['a given empty URL over a stored one', { storedOllamaUrl: 'http://box:11434' }, '', { localConfigured: false }],
    ['a given URL', {}, 'http://h:1', { localConfigured: true }],
    ['a usable embedded model', { ggufChat: true, ggufPath: '/m.gguf', embeddedAvailable: true }, undefined, { localConfigured: true, localModels: ['embedded-gguf'] }],
    ['the embedded model without a path', { ggufChat: true, ggufPath: ' ', embeddedAvailable: true }, undefined, { localConfigured: false }],
    ['the embedded engine missing', { ggufChat: true, ggufPath: '/m.gguf', embeddedAvailable: false }, undefined, { localConfigured: false }],
    ['both local kinds', { ggufChat: true, ggufPath: '/m.gguf', embeddedAvailable: true, storedOllamaUrl: 'http://x' }, undefined, { localModels: ['embedded-gguf', ...ollama] }],
  ])('%s', async (_name, over, url, expected) => {
    Object.assign(world, over);
    const availability = await checkLlmAvailability(url === undefined ? {} : { ollamaUrl: url });
    const shown = { ...availability, cloudModels: values(availability.cloudModels), localModels: values(availability.localModels) };
    expect(shown).toMatchObject(expected);
  });

  it.each([
    ['the environment', { envFails: true }],
    ['the cloud configuration', { isDefaultDeepseek: 'fails' as const }],
  ])('fails when %s cannot be read', async (_name, over) => {
    Object.assign(world, over);
    await expect(checkLlmAvailability()).rejects.toBeTruthy();
  });

  it.each([
    ['a listed model', 'deepseek-reasoner', DEFAULT_ENDPOINT_MODELS, false, 'deepseek-reasoner'],
    ['an unlisted model', 'gpt-4o', DEFAULT_ENDPOINT_MODELS, false, 'deepseek-chat'],
    ['any name on a custom endpoint', 'my-model', CUSTOM_ENDPOINT_MODELS, true, 'my-model'],
    ['a blank name', '  ', CUSTOM_ENDPOINT_MODELS, true, 'gpt-4o-mini'],
    ['an empty list', 'x', [], false, 'deepseek-chat'],
  ])('picks %s', (_name, model, list, any, expected) => {
    expect(pickCloudModel(model, list, any)).toBe(expected);
  });

  it.each([
    [' https://api.openai.com/v1/// ', 'openai'],
    ['http://localhost:1234/v1', 'lmstudio'],
    ['https://api.openai.com/v1/chat', undefined],
    ['https://API.openai.com/v1', undefined],
  ])('finds the preset of %j', (url, id) => {
    expect(findEndpointPreset(url)?.id).toBe(id);
  });
});

async function started(over: Partial<ModelWorld> = {}, stored: Record<string, string> = {}) {
  Object.assign(world, over);
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const hook = renderHook(() => useLlmPreferences());
  await act(async () => {
    await hook.result.current.initLlmPrefs();
  });
  return hook;
}

describe('start-up', () => {
  it('with nothing configured: cloud, no models, onboarding shown', async () => {
    const { result } = await started();
    expect(result.current).toMatchObject({ apiType: 'cloud', selectedModel: 'deepseek-chat', headerModelValue: '', showOnboarding: true, prefsLoaded: true });
  });

  it('does not show onboarding again once completed, or when a model is configured', async () => {
    expect((await started({}, { wrenly_onboarding_complete: 'true' })).result.current.showOnboarding).toBe(false);
    expect((await started({ hasLlmConfigured: true })).result.current.showOnboarding).toBe(false);
  });

  it('an environment key replaces a stored local provider', async () => {
    const { result } = await started({ envKey: true }, { wrenly_provider: 'local' });
    expect(result.current.apiType).toBe('cloud');
    expect(localStorage.getItem('wrenly_provider')).toBe('cloud');
  });

  it('a stored cloud provider without a key but with an Ollama URL becomes local', async () => {
    const { result } = await started({ storedOllamaUrl: ' http://box:11434 ' }, { wrenly_provider: 'cloud', wrenly_local_model: 'mistral' });
    expect(result.current).toMatchObject({ apiType: 'local', ollamaUrl: ' http://box:11434 ', headerModelValue: 'mistral' });
    expect(localStorage.getItem('wrenly_provider')).toBe('local');
  });

  it('a stored local provider without local models falls back to a configured cloud', async () => {
    const { result } = await started({ storedKey: true }, { wrenly_provider: 'local' });
    expect(result.current.apiType).toBe('cloud');
  });

  it.each([
    ['a custom endpoint keeps', { storedKey: true, isDefaultDeepseek: false }, 'deepseek-chat', 'deepseek-chat'],
    ['the default endpoint rewrites', { storedKey: true }, 'gpt-4o', 'deepseek-chat'],
  ])('%s the stored cloud model', async (_name, over, storedModel, expected) => {
    const { result } = await started(over, { wrenly_model: storedModel });
    expect(result.current.selectedModel).toBe(expected);
    expect(result.current.headerModelValue).toBe(expected);
    expect(localStorage.getItem('wrenly_model')).toBe(expected);
  });

  it('stays unloaded when the cloud configuration cannot be read', async () => {
    world.isDefaultDeepseek = 'fails';
    const { result } = renderHook(() => useLlmPreferences());
    await act(async () => {
      await expect(result.current.initLlmPrefs()).rejects.toContain('keychain');
    });
    expect(result.current.prefsLoaded).toBe(false);
  });
});

describe('changes', () => {
  const notes = () => fake.callsOf('append_user_preference');

  it('refresh switches a cloud choice to local when the key goes, and picks the embedded model', async () => {
    const { result } = await started({ storedKey: true, storedOllamaUrl: 'http://x' });
    expect(result.current.apiType).toBe('cloud');
    Object.assign(world, { storedKey: false, storedOllamaUrl: '', ggufChat: true, ggufPath: '/m.gguf', embeddedAvailable: true });
    await act(async () => {
      await result.current.refreshLlmAvailability();
    });
    expect(result.current).toMatchObject({ apiType: 'local', localModel: 'embedded-gguf', headerModelValue: 'embedded-gguf' });
    expect(localStorage.getItem('wrenly_provider')).toBe('local');
    expect(localStorage.getItem('wrenly_local_model')).toBe('embedded-gguf');
  });

  it('the provider changes only to a configured one, with a note', async () => {
    const { result } = await started({ storedKey: true });
    act(() => result.current.handleProviderChange('local'));
    expect(result.current.apiType).toBe('cloud');
    expect(notes()).toEqual([]);
    world.storedOllamaUrl = 'http://x';
    await act(async () => {
      await result.current.refreshLlmAvailability();
    });
    act(() => result.current.handleProviderChange('local'));
    expect(result.current.apiType).toBe('local');
    expect(localStorage.getItem('wrenly_provider')).toBe('local');
    await vi.waitFor(() => expect(notes()).toEqual([{ note: 'LLM provider set to local', source: 'settings' }]));
  });

  it.each([
    ['a listed cloud model', { storedKey: true }, 'cloud', 'deepseek-reasoner', 'Cloud model: deepseek-reasoner'],
    ['an unlisted cloud model', { storedKey: true }, 'cloud', 'gpt-4o', null],
    ['any name on a custom endpoint', { storedKey: true, isDefaultDeepseek: false }, 'cloud', 'my-model', 'Cloud model: my-model'],
    ['an empty name', { storedKey: true, isDefaultDeepseek: false }, 'cloud', '', null],
    ['any local model', { storedOllamaUrl: 'http://x' }, 'local', 'phi3', 'Local Ollama model: phi3'],
  ])('model change: %s', async (_name, over, provider, model, expectedNote) => {
    const { result } = await started(over, { wrenly_provider: provider });
    const before = provider === 'cloud' ? result.current.selectedModel : result.current.localModel;
    act(() => result.current.handleModelChange(model));
    const now = provider === 'cloud' ? result.current.selectedModel : result.current.localModel;
    expect(now).toBe(expectedNote ? model : before);
    if (expectedNote) {
      expect(localStorage.getItem(provider === 'cloud' ? 'wrenly_model' : 'wrenly_local_model')).toBe(model);
      await vi.waitFor(() => expect(notes()).toEqual([{ note: expectedNote, source: 'settings' }]));
    } else {
      expect(notes()).toEqual([]);
    }
  });

  it('saving the Ollama URL stores it untrimmed and re-checks with it; a failed store skips the re-check', async () => {
    const { result } = await started();
    await act(async () => {
      await result.current.saveOllamaUrl(' http://box ');
    });
    expect(fake.callsOf('store_credential')).toEqual([{ key: 'ollama_url', value: ' http://box ' }]);
    expect(result.current.llmAvailability.localConfigured).toBe(true);

    world.storeFails = true;
    const checks = fake.callsOf('get_env_llm_config').length;
    await act(async () => {
      await expect(result.current.saveOllamaUrl('')).rejects.toContain('Failed to write credential');
    });
    expect(result.current.ollamaUrl).toBe('');
    expect(fake.callsOf('get_env_llm_config')).toHaveLength(checks);
    expect(result.current.llmAvailability.localConfigured).toBe(true);
  });

  it('a full local storage does not stop start-up', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = await started({ envKey: true });
    expect(result.current.prefsLoaded).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { FakeBridge } from '../ipc/fakeBridge';
import { NO_AVAILABILITY, OLLAMA_MODELS, DEFAULT_ENDPOINT_MODELS } from './catalog';
import { CloudEndpointSection, ModelApiSection, type ModelApiSectionProps } from './ModelSettingsSection';
import { defaultWorld, installModelWorld, type ModelWorld } from './testBridge';

let fake: FakeBridge;
let world: ModelWorld;

beforeEach(() => {
  world = defaultWorld();
  fake = installModelWorld(world);
});
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('Cloud API endpoint', () => {
  async function mounted(over: Partial<ModelWorld> = {}) {
    Object.assign(world, over);
    const onChanged = vi.fn();
    render(<CloudEndpointSection onChanged={onChanged} />);
    await flush();
    return onChanged;
  }
  const provider = () => screen.getByRole('combobox', { name: 'Provider' }) as HTMLSelectElement;
  const baseUrl = () => screen.queryByRole('textbox', { name: 'Base URL' }) as HTMLInputElement | null;
  const saveButton = () => screen.queryByRole('button', { name: 'Save endpoint' }) as HTMLButtonElement | null;

  it('shows the default endpoint as the DeepSeek preset, with no URL field', async () => {
    await mounted();
    expect(provider().value).toBe('deepseek');
    expect(within(provider()).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'DeepSeek',
      'OpenAI',
      'Groq',
      'Together',
      'LM Studio (local)',
      'Custom URL',
    ]);
    expect(baseUrl()).toBeNull();
    expect(screen.getByText(/^Active:/).textContent).toBe('Active: https://api.deepseek.com (DeepSeek models)');
  });

  it('choosing a preset stores its URL, reloads and reports it', async () => {
    const onChanged = await mounted();
    fireEvent.change(provider(), { target: { value: 'lmstudio' } });
    await flush();
    expect(fake.callsOf('store_credential')).toEqual([{ key: 'cloud_api_base_url', value: 'http://localhost:1234/v1' }]);
    expect(fake.callsOf('get_cloud_api_config')).toHaveLength(2);
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status').textContent).toBe('Endpoint set to LM Studio (local).');
    expect(screen.getByText(/^Active:/).textContent).toBe('Active: http://localhost:1234/v1 (enter model name manually below)');
  });

  it('a custom URL is saved without trailing slashes; a blank one cannot be saved', async () => {
    await mounted();
    fireEvent.change(provider(), { target: { value: 'custom' } });
    fireEvent.change(baseUrl()!, { target: { value: '   ' } });
    expect(saveButton()!.disabled).toBe(true);
    fireEvent.change(baseUrl()!, { target: { value: ' https://llm.example/v1/// ' } });
    fireEvent.click(saveButton()!);
    await flush();
    expect(fake.callsOf('store_credential')).toEqual([{ key: 'cloud_api_base_url', value: 'https://llm.example/v1' }]);
    expect(screen.getByRole('status').textContent).toBe('Custom endpoint saved.');
    expect(provider().value).toBe('custom');
    expect(baseUrl()!.value).toBe('https://llm.example/v1');
  });

  it('a failed save shows its text and keeps the choice', async () => {
    await mounted({ storeFails: true });
    fireEvent.change(provider(), { target: { value: 'groq' } });
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Failed to write credential to system keychain: locked');
    expect(provider().value).toBe('groq');
    expect(provider().disabled).toBe(false);
  });

  it('a base URL from the environment locks the section', async () => {
    await mounted({ baseUrl: 'https://proxy.internal/v1', isDefaultDeepseek: false, baseUrlFromEnv: true });
    expect(screen.getByText(/Base URL is locked by/).textContent).toBe('Base URL is locked by CLOUD_API_BASE_URL or OPENAI_BASE_URL in .env.');
    expect(provider().disabled).toBe(true);
    expect(baseUrl()!.disabled).toBe(true);
    expect(baseUrl()!.value).toBe('https://proxy.internal/v1');
    expect(saveButton()).toBeNull();
  });
});

describe('Model & API', () => {
  function mounted(over: Partial<ModelApiSectionProps> = {}) {
    const props: ModelApiSectionProps = {
      apiType: 'cloud',
      headerModelValue: '',
      ollamaUrl: 'http://localhost:11434',
      localModel: 'llama3.2',
      llmAvailability: NO_AVAILABILITY,
      onProviderChange: vi.fn(),
      onModelChange: vi.fn(),
      onOllamaUrlChange: vi.fn(async () => {}),
      onRerunOnboarding: vi.fn(),
      ...over,
    };
    const view = render(<ModelApiSection {...props} />);
    return { props, view };
  }

  it('with nothing configured both providers are off and the model picker asks for a key', () => {
    mounted();
    const options = within(screen.getByRole('combobox', { name: 'Provider' })).getAllByRole('option') as HTMLOptionElement[];
    expect(options.map((o) => [o.textContent, o.disabled])).toEqual([
      ['Cloud API key', true],
      ['Local Ollama', true],
    ]);
    const model = screen.getByRole('combobox', { name: 'Model' }) as HTMLSelectElement;
    expect(model.disabled).toBe(true);
    expect(model.textContent).toBe('Add a cloud API key (API keys section)');
    expect(screen.getByRole('button', { name: 'Re-run setup wizard' })).toBeTruthy();
  });

  it('the cloud model select lists the offered models and reports a choice', () => {
    const { props } = mounted({
      headerModelValue: 'deepseek-chat',
      llmAvailability: { ...NO_AVAILABILITY, cloudConfigured: true, cloudModels: [...DEFAULT_ENDPOINT_MODELS] },
    });
    fireEvent.change(screen.getByRole('combobox', { name: 'Model' }), { target: { value: 'deepseek-reasoner' } });
    expect(props.onModelChange).toHaveBeenCalledWith('deepseek-reasoner');
  });

  it.each([
    ['a custom cloud endpoint', 'cloud', 'Model', 'gpt-4o-mini'],
    ['the local provider', 'local', 'Model name', 'llama3.2'],
  ] as const)('with %s, a typed model name is handed on once, on blur or Enter', (_name, apiType, label, value) => {
    const { props } = mounted({
      apiType,
      headerModelValue: value,
      localModel: value,
      llmAvailability: { ...NO_AVAILABILITY, cloudConfigured: true, localConfigured: true, cloudUsesCustomEndpoint: true, localModels: [...OLLAMA_MODELS] },
    });
    const field = screen.getByRole('textbox', { name: label }) as HTMLInputElement;
    fireEvent.focus(field);
    for (const text of ['q', 'qw', 'qwen']) fireEvent.change(field, { target: { value: text } });
    expect(field.value).toBe('qwen');
    expect(props.onModelChange).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(props.onModelChange).toHaveBeenCalledWith('qwen');
    fireEvent.blur(field);
    expect(props.onModelChange).toHaveBeenCalledTimes(1);
    fireEvent.change(field, { target: { value: 'phi3' } });
    fireEvent.blur(field);
    expect(props.onModelChange).toHaveBeenLastCalledWith('phi3');
    expect(props.onModelChange).toHaveBeenCalledTimes(2);
  });

  it('an emptied model field falls back to the model in use', () => {
    const { props } = mounted({
      headerModelValue: 'm',
      llmAvailability: { ...NO_AVAILABILITY, cloudConfigured: true, cloudUsesCustomEndpoint: true },
    });
    const field = screen.getByRole('textbox', { name: 'Model' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field);
    expect(props.onModelChange).toHaveBeenCalledWith('');
    expect(field.value).toBe('m');
  });

  it('the Ollama URL is handed on per edit', () => {
    const { props } = mounted({ apiType: 'local', llmAvailability: { ...NO_AVAILABILITY, localConfigured: true } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Ollama URL' }), { target: { value: 'http://box:11434' } });
    expect(props.onOllamaUrlChange).toHaveBeenCalledWith('http://box:11434');
    expect(screen.queryByRole('button', { name: 'Re-run setup wizard' })).toBeNull();
  });
});

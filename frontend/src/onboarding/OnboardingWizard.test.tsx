import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { pretendRendered } from '../app/testing';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { OnboardingWizard } from './OnboardingWizard';

let bridge: FakeBridge;
let envKey: boolean;
let rendered: ReturnType<typeof pretendRendered>;
beforeEach(() => {
  localStorage.clear();
  envKey = false;
  rendered = pretendRendered();
  bridge = installFakeBridge({
    get_env_llm_config: () => ({ deepseek_configured: envKey, env_path: null, cloud_base_url_from_env: false }),
    store_credential: () => null,
  });
});
afterEach(() => {
  rendered.mockRestore();
  bridge.uninstall();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const stored = () => ({
  provider: localStorage.getItem('wrenly_provider'),
  model: localStorage.getItem('wrenly_model'),
  localModel: localStorage.getItem('wrenly_local_model'),
  complete: localStorage.getItem('wrenly_onboarding_complete'),
});

async function open() {
  const onComplete = vi.fn();
  render(<OnboardingWizard onComplete={onComplete} />);
  await settle();
  return onComplete;
}

describe('onboarding wizard', () => {
  it('opens as a modal dialog on the provider step', async () => {
    await open();
    const dialog = screen.getByRole('dialog', { name: 'Welcome to Wrenly' });
    expect(dialog.className).toContain('onboarding-card');
    expect(dialog.parentElement?.className).toBe('modal-overlay onboarding-overlay');
    const group = screen.getByRole('group', { name: 'Choose provider' });
    expect(document.activeElement?.closest('[role="group"]')).toBe(group);
    expect(screen.getByRole('button', { name: /Cloud API/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: /Local model/ }));
    expect(screen.getByRole('button', { name: /Local model/ }).className).toBe('provider-card selected');
    expect(screen.queryByRole('button', { name: 'Get started' })).toBeNull();
    fireEvent.click(dialog.parentElement!);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(bridge.callsOf('get_env_llm_config')).toHaveLength(1);
  });

  it('stores a trimmed cloud key and the model, then hands the choice over', async () => {
    const onComplete = await open();
    click('Continue');
    expect(document.activeElement).toBe(screen.getByLabelText('API key'));
    type('API key', '  sk-test  ');
    fireEvent.change(screen.getByLabelText('Default model'), { target: { value: 'deepseek-reasoner' } });
    click('Get started');
    expect(screen.getByRole('button', { name: 'Saving…' })).toHaveProperty('disabled', true);
    await settle();
    expect(bridge.callsOf('store_credential')).toEqual([{ key: 'llm_api_key', value: 'sk-test' }]);
    expect(stored()).toEqual({ provider: 'cloud', model: 'deepseek-reasoner', localModel: null, complete: 'true' });
    expect(onComplete).toHaveBeenCalledWith({ provider: 'cloud', ollamaUrl: 'http://localhost:11434', cloudModel: 'deepseek-reasoner', localModel: 'llama3.2' });
    expect((screen.queryByLabelText('API key') as HTMLInputElement | null)?.value ?? '').toBe('');
  });

  it('with a key in the environment shows the note and stores no credential', async () => {
    envKey = true;
    const onComplete = await open();
    click('Continue');
    expect(screen.queryByLabelText('API key')).toBeNull();
    expect(document.querySelector('.onboarding-hint.api-key-env-note')?.textContent).toBe(
      'Cloud API key is configured via .env. The value is not shown here.',
    );
    click('Get started');
    await settle();
    expect(bridge.callsOf('store_credential')).toEqual([]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('stores the trimmed Ollama URL and the model as typed', async () => {
    const onComplete = await open();
    fireEvent.click(screen.getByRole('button', { name: /Local model/ }));
    click('Continue');
    expect(document.activeElement).toBe(screen.getByLabelText('Ollama server URL'));
    type('Ollama server URL', ' http://127.0.0.1:11434 ');
    type('Model name', '');
    expect(document.querySelector('.onboarding-hint code')?.textContent).toBe('ollama pull llama3.2');
    click('Get started');
    await settle();
    expect(bridge.callsOf('store_credential')).toEqual([{ key: 'ollama_url', value: 'http://127.0.0.1:11434' }]);
    expect(stored()).toEqual({ provider: 'local', model: null, localModel: '', complete: 'true' });
    expect(onComplete).toHaveBeenCalledWith({ provider: 'local', ollamaUrl: 'http://127.0.0.1:11434', cloudModel: 'deepseek-chat', localModel: '' });
  });

  it.each([
    ['cloud', 'API key', '   ', 'Enter your API key or add OPENAI_API_KEY / DeepSeek_API_KEY to .env'],
    ['local', 'Ollama server URL', '  ', 'Enter your Ollama server URL.'],
    ['local', 'Ollama server URL', 'localhost:11434', 'Enter the Ollama server URL with http:// or https://, such as http://localhost:11434.'],
  ])('refuses a %s setup with %s %j and stores nothing', async (provider, label, value, message) => {
    const onComplete = await open();
    if (provider === 'local') fireEvent.click(screen.getByRole('button', { name: /Local model/ }));
    click('Continue');
    type(label, value);
    click('Get started');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(bridge.callsOf('store_credential')).toEqual([]);
    expect(stored()).toEqual({ provider: null, model: null, localModel: null, complete: null });
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('shows a keyring refusal, stays on its step and lets the user retry', async () => {
    bridge.handle('store_credential', () => {
      throw 'Failed to write credential to system keychain: The collection is locked';
    });
    const onComplete = await open();
    click('Continue');
    type('API key', 'sk-1');
    click('Get started');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Failed to write credential to system keychain: The collection is locked');
    expect(stored().complete).toBeNull();
    expect(onComplete).not.toHaveBeenCalled();
    bridge.handle('store_credential', () => null);
    click('Get started');
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('keeps what was typed when going back', async () => {
    await open();
    click('Continue');
    type('API key', 'sk-kept');
    click('Back');
    expect(screen.getByRole('group', { name: 'Choose provider' })).toBeTruthy();
    click('Continue');
    expect((screen.getByLabelText('API key') as HTMLInputElement).value).toBe('sk-kept');
  });
});

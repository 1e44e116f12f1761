import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { ApiKeysSection } from './ApiKeysSection';

// A stand-in for the Secret Service and the environment behind the key commands.
let bridge: FakeBridge;
let stored: string | null;
let env: { deepseek_configured: boolean; env_path: string | null };
beforeEach(() => {
  stored = null;
  env = { deepseek_configured: false, env_path: null };
  bridge = installFakeBridge({
    get_env_llm_config: () => ({ ...env, cloud_base_url_from_env: false }),
    get_cloud_api_key_source: () => (env.deepseek_configured ? 'env' : stored ? 'keychain' : 'none'),
    has_credential: () => stored !== null,
    store_credential: ({ value }) => {
      stored = value as string;
      return null;
    },
    delete_credential: () => {
      stored = null;
      return null;
    },
  });
});
afterEach(() => bridge.uninstall());

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const badge = () => document.querySelector('.api-key-badge')?.textContent;

async function mount(onKeysChanged = vi.fn()) {
  const view = render(<ApiKeysSection onKeysChanged={onKeysChanged} />);
  expect(screen.getByText('Checking keys…')).toBeTruthy();
  await settle();
  return { ...view, onKeysChanged };
}

describe('API keys section', () => {
  it('shows the environment key as locked, naming the file', async () => {
    env = { deepseek_configured: true, env_path: '/home/u/app/.env' };
    await mount();
    expect(badge()).toBe('Set (from .env)');
    expect(document.querySelector('.api-key-env-note')?.textContent).toBe(
      'Loaded from DeepSeek_API_KEY or OPENAI_API_KEY in /home/u/app/.env. Remove or change it in that file to update.',
    );
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('says "your project .env" when no file was found', async () => {
    env = { deepseek_configured: true, env_path: null };
    await mount();
    expect(document.querySelector('.api-key-env-note')?.textContent).toContain('OPENAI_API_KEY in your project .env. Remove');
  });

  it('adds a key trimmed, never shows it back, replaces and removes it', async () => {
    const { onKeysChanged } = await mount();
    expect(badge()).toBe('Not set');
    expect(screen.queryByRole('button', { name: 'Remove' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Add key' }));
    const dialog = screen.getByRole('dialog', { name: 'Add Cloud LLM API' });
    expect(within(dialog).getByText('Paste your API key below. It will be saved to the system keychain.')).toBeTruthy();
    const field = within(dialog).getByLabelText('New key') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.getAttribute('autocomplete')).toBe('off');
    expect(field.getAttribute('spellcheck')).toBe('false');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: '  sk-secret  ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save key' }));
    await settle();
    expect(stored).toBe('sk-secret');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(badge()).toBe('Set (keychain)');
    expect(onKeysChanged).toHaveBeenCalledTimes(1);
    expect(document.body.innerHTML).not.toContain('sk-secret');

    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    const replace = screen.getByRole('dialog', { name: 'Replace Cloud LLM API' });
    expect((within(replace).getByLabelText('New key') as HTMLInputElement).value).toBe('');
    expect(within(replace).getByText('Enter a new key. The previous key will be overwritten and is not shown.')).toBeTruthy();
    fireEvent.click(within(replace).getByRole('button', { name: 'Cancel' }));

    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect((screen.getByRole('button', { name: 'Remove' }) as HTMLButtonElement).disabled).toBe(true);
    await settle();
    expect(stored).toBeNull();
    expect(badge()).toBe('Not set');
    expect(screen.getByRole('button', { name: 'Add key' })).toBeTruthy();
    expect(onKeysChanged).toHaveBeenCalledTimes(2);
  });

  it('refuses a blank key without calling anything', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Add key' }));
    fireEvent.change(screen.getByLabelText('New key'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Enter a key before saving.');
    expect(bridge.callsOf('store_credential')).toEqual([]);
  });

  it('shows a keyring refusal in the dialog and stays usable', async () => {
    bridge.handle('store_credential', () => {
      throw 'Failed to write credential to system keychain: The collection is locked';
    });
    const { onKeysChanged } = await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Add key' }));
    fireEvent.change(screen.getByLabelText('New key'), { target: { value: 'sk-1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    expect(screen.getByRole('button', { name: 'Saving…' })).toHaveProperty('disabled', true);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Failed to write credential to system keychain: The collection is locked');
    expect(screen.getByRole('button', { name: 'Save key' })).toHaveProperty('disabled', false);
    expect(onKeysChanged).not.toHaveBeenCalled();
  });

  it('keeps the row when removal fails, and reloads on every mount', async () => {
    stored = 'k';
    bridge.handle('delete_credential', () => {
      throw 'Failed to delete credential from system keychain: no';
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { unmount, onKeysChanged } = await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await settle();
    expect(badge()).toBe('Set (keychain)');
    expect((screen.getByRole('button', { name: 'Remove' }) as HTMLButtonElement).disabled).toBe(false);
    expect(errors).toHaveBeenCalled();
    expect(onKeysChanged).not.toHaveBeenCalled();
    unmount();
    await mount();
    expect(bridge.callsOf('get_env_llm_config')).toHaveLength(2);
  });

  it('leaves the loading state when the list cannot be read', async () => {
    bridge.handle('get_env_llm_config', () => {
      throw 'no';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount();
    expect(screen.queryByText('Checking keys…')).toBeNull();
    expect(document.querySelectorAll('.api-key-row')).toHaveLength(0);
  });
});

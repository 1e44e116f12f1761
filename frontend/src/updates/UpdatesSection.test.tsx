import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { getAutoCheckUpdates, getUpdateChannel } from '../app/PreferenceStore';
import { UpdatesSection } from './UpdatesSection';
import type { UpdateCheckResult } from './updatesClient';

const newer = { available: true, currentVersion: '0.2.0-1', version: '0.3.0', notes: 'n', date: 'd', channel: 'stable' };
const latest = { available: false, currentVersion: '0.2.0-1', version: null, notes: null, date: null, channel: 'stable' };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let fake: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

const checkButton = () => screen.getByRole('button', { name: 'Check for updates' });
const installButton = () => screen.queryByRole('button', { name: /^Install v/ });

describe('UpdatesSection', () => {
  it.each([
    ['no newer release', latest, "You're on the latest stable build (v0.2.0-1).", null],
    ['a newer release', newer, 'Update available: v0.3.0', 'Install v0.3.0'],
    ['a newer release without a version', { ...newer, version: null }, 'Update available: v?', 'Install v'],
  ])('a check finding %s says so', async (_name, answer, status, install) => {
    fake.handle('check_for_updates', () => answer);
    render(<UpdatesSection />);
    await act(async () => fireEvent.click(checkButton()));
    expect(screen.getByText(status)).toBeTruthy();
    expect(installButton()?.textContent ?? null).toBe(install);
    expect(fake.callsOf('check_for_updates')).toEqual([{ channel: 'stable' }]);
  });

  it('disables both buttons while busy and shows a failed check as its text', async () => {
    const pending = deferred<UpdateCheckResult>();
    fake.handle('check_for_updates', () => newer);
    render(<UpdatesSection />);
    await act(async () => fireEvent.click(checkButton()));
    fake.handle('check_for_updates', () => pending.promise);
    fireEvent.click(checkButton());
    expect(screen.getByText('Checking for updates…')).toBeTruthy();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(true);
    expect((installButton() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending.reject('Update check failed: timeout'));
    expect(screen.getByText('Update check failed: timeout')).toBeTruthy();
    expect(installButton()).toBeNull();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it('a failed install keeps the Install button and shows the failure', async () => {
    fake.handle('check_for_updates', () => newer);
    fake.handle('install_update', () => Promise.reject('Update install failed: signature verification failed'));
    render(<UpdatesSection />);
    await act(async () => fireEvent.click(checkButton()));
    await act(async () => fireEvent.click(installButton()!));
    expect(screen.getByText('Update install failed: signature verification failed')).toBeTruthy();
    expect((installButton() as HTMLButtonElement).disabled).toBe(false);
    expect(fake.callsOf('install_update')).toEqual([{ channel: 'stable' }]);
  });

  it('an install in progress stays busy until the restart', async () => {
    fake.handle('check_for_updates', () => newer);
    fake.handle('install_update', () => new Promise(() => {}));
    render(<UpdatesSection />);
    await act(async () => fireEvent.click(checkButton()));
    await act(async () => fireEvent.click(installButton()!));
    expect(screen.getByText('Downloading update…')).toBeTruthy();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it('switching the channel stores it and clears the result; the start-up switch is stored', async () => {
    fake.handle('check_for_updates', () => newer);
    render(<UpdatesSection />);
    await act(async () => fireEvent.click(checkButton()));
    fireEvent.click(screen.getByRole('radio', { name: /Beta/ }));
    expect(getUpdateChannel()).toBe('beta');
    expect(installButton()).toBeNull();
    expect(screen.queryByText('Update available: v0.3.0')).toBeNull();
    await act(async () => fireEvent.click(checkButton()));
    expect(fake.callsOf('check_for_updates').at(-1)).toEqual({ channel: 'beta' });

    fireEvent.click(screen.getByRole('checkbox', { name: /Check for updates on startup/ }));
    expect(getAutoCheckUpdates()).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import type { PlatformInfo } from '../app/windowShell';
import type { CommandName } from '../ipc';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { clipboardSnippetOf, useDesktopContextPoller } from './useDesktopContextPoller';

const linux = {
  os: 'linux',
  supportsActiveWindowContext: true,
  supportsClipboardContext: true,
  supportsAccessibilitySettings: false,
} as PlatformInfo;

let bridge: FakeBridge;
let clipboard: string;
beforeEach(() => {
  vi.useFakeTimers();
  clipboard = 'hello';
  bridge = installFakeBridge({
    get_active_window: () => ({ app_name: 'Firefox', os: 'linux', window_title: 'Docs' }),
    get_clipboard_text: () => clipboard,
    check_accessibility_permissions: () => false,
    execute_elevated_command: () => 'Success\n',
  });
});
afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

const calls = (cmd: CommandName) => bridge.callsOf(cmd).length;
// Lets the fake bridge's answers arrive without moving the clock.
const answers = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('desktop context poller', () => {
  it('waits for the platform information, then polls at once and every 2.5 s until it goes away', async () => {
    const { result, rerender, unmount } = renderHook(({ info }) => useDesktopContextPoller(info), {
      initialProps: { info: null as PlatformInfo | null },
    });
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(bridge.calls).toEqual([]);
    expect(result.current).toMatchObject({ activeApp: 'Loading...', activeTitle: 'Loading...', clipboardSnippet: 'Empty', accessibilityGranted: true });

    rerender({ info: linux });
    await answers();
    expect(result.current).toMatchObject({ activeApp: 'Firefox', activeTitle: 'Docs', clipboardSnippet: 'hello' });
    expect([calls('get_active_window'), calls('get_clipboard_text')]).toEqual([1, 1]);
    await act(() => vi.advanceTimersByTimeAsync(2499));
    expect(calls('get_active_window')).toBe(1);
    clipboard = '  ' + 'x'.repeat(31) + '  ';
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls('get_active_window')).toBe(2);
    expect(result.current.clipboardSnippet).toBe('x'.repeat(30) + '...');
    expect(calls('check_accessibility_permissions')).toBe(0);

    rerender({ info: { ...linux, supportsClipboardContext: false } });
    await answers();
    expect([calls('get_active_window'), calls('get_clipboard_text')]).toEqual([3, 2]);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(calls('get_active_window')).toBe(4);

    unmount();
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(calls('get_active_window')).toBe(4);
  });

  it('skips its ticks while the page is hidden and polls at once when it shows again', async () => {
    let hidden = false;
    const spy = vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    try {
      const { unmount } = renderHook(() => useDesktopContextPoller(linux));
      await answers();
      expect(calls('get_active_window')).toBe(1);
      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      await act(() => vi.advanceTimersByTimeAsync(10000));
      expect([calls('get_active_window'), calls('get_clipboard_text')]).toEqual([1, 1]);
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      await answers();
      expect([calls('get_active_window'), calls('get_clipboard_text')]).toEqual([2, 2]);
      await act(() => vi.advanceTimersByTimeAsync(2500));
      expect(calls('get_active_window')).toBe(3);
      unmount();
      document.dispatchEvent(new Event('visibilitychange'));
      await answers();
      expect(calls('get_active_window')).toBe(3);
    } finally {
      spy.mockRestore();
    }
  });

  it('leaves the first values when the platform denies window and clipboard context', async () => {
    const info = { ...linux, supportsActiveWindowContext: false, supportsClipboardContext: false, supportsAccessibilitySettings: true };
    const { result } = renderHook(() => useDesktopContextPoller(info));
    await answers();
    expect(result.current).toMatchObject({ activeApp: 'Loading...', clipboardSnippet: 'Empty', accessibilityGranted: false });
    expect(calls('get_active_window') + calls('get_clipboard_text')).toBe(0);
  });

  it('keeps the window values on an error and shows an unreadable clipboard', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('get_active_window', () => ({ app_name: '', os: 'linux', window_title: '' }));
    const { result } = renderHook(() => useDesktopContextPoller(linux));
    await answers();
    expect([result.current.activeApp, result.current.activeTitle]).toEqual(['Desktop', 'Screen']);
    bridge.handle('get_active_window', () => {
      throw 'xdotool timed out';
    });
    bridge.handle('get_clipboard_text', () => {
      throw 'No clipboard tool';
    });
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(result.current).toMatchObject({ activeApp: 'Desktop', activeTitle: 'Screen', clipboardSnippet: 'Unreadable' });
    expect(errors).toHaveBeenCalledWith('Window context scraping error:', 'xdotool timed out');
  });

  it('skips a tick while the last answers are still out', async () => {
    let release!: () => void;
    bridge.handle('get_active_window', () => new Promise((r) => (release = () => r({ app_name: 'a', os: 'linux', window_title: 't' }))));
    renderHook(() => useDesktopContextPoller(linux));
    await act(() => vi.advanceTimersByTimeAsync(7500));
    expect(calls('get_active_window')).toBe(1);
    release();
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(calls('get_active_window')).toBe(2);
  });

  it.each([
    ['', 'Empty'],
    ['   ', ''],
    ['x'.repeat(30), 'x'.repeat(30)],
    ['😀'.repeat(31), '😀'.repeat(30) + '...'],
  ])('clipboard %j shows %j', (text, shown) => {
    expect(clipboardSnippetOf(text)).toBe(shown);
  });

  it.each([
    ['succeeds', () => 'Success\n', 'Elevation Successful: Success\n'],
    [
      'fails',
      () => {
        throw '{"code":"shell_execution","message":"Elevated command failed.","detail":"dismissed","retryable":true}';
      },
      'Elevation Failed: {"code":"shell_execution","message":"Elevated command failed.","detail":"dismissed","retryable":true}',
    ],
  ])('tests elevation without a token and alerts when it %s', async (_name, reply, shown) => {
    bridge.handle('execute_elevated_command', reply);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { result } = renderHook(() => useDesktopContextPoller(null));
    await act(async () => {
      await result.current.testElevation();
    });
    expect(bridge.callsOf('execute_elevated_command')).toEqual([{ command: 'echo Success', approvalToken: null }]);
    expect(alert).toHaveBeenCalledWith(shown);
  });

  it('asks for accessibility and only logs a failure', async () => {
    bridge.handle('request_accessibility_permissions', () => {
      throw 'no';
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => useDesktopContextPoller(null));
    result.current.requestPermissions();
    await answers();
    expect(errors).toHaveBeenCalledWith('Accessibility request:', 'no');
  });
});

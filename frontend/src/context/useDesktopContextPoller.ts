// Keeps the active window, a clipboard preview and the accessibility flag current while the
// platform information is known.
import { useCallback, useEffect, useState } from 'react';
import type { PlatformInfo } from '../app/windowShell';
import {
  checkAccessibilityPermissions,
  getActiveWindow,
  getClipboardText,
  requestAccessibilityPermissions,
  runElevationTest,
} from './contextClient';

export interface DesktopContextState {
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  accessibilityGranted: boolean;
  requestPermissions(): void;
  testElevation(): void;
}

export const POLL_INTERVAL_MS = 2500;
const SNIPPET_CHARS = 30;

/** What the chat shows of the clipboard: trimmed, at most 30 characters and an ellipsis. */
export function clipboardSnippetOf(text: string): string {
  if (text === '') return 'Empty';
  const trimmed = text.trim();
  const points = Array.from(trimmed);
  return points.length > SNIPPET_CHARS ? points.slice(0, SNIPPET_CHARS).join('') + '...' : trimmed;
}

function rejectionAsText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function useDesktopContextPoller(platformInfo: PlatformInfo | null | undefined): DesktopContextState {
  const [activeApp, setActiveApp] = useState('Loading...');
  const [activeTitle, setActiveTitle] = useState('Loading...');
  const [clipboardSnippet, setClipboardSnippet] = useState('Empty');
  const [accessibilityGranted, setAccessibilityGranted] = useState(true);

  useEffect(() => {
    if (!platformInfo) return;
    let stopped = false;
    // The context commands wait for outside programs; a tick while the last one's calls are
    // still out is skipped, so slow answers never pile up behind each other.
    let inFlight = 0;
    const track = (call: Promise<unknown>) => {
      inFlight++;
      void call.finally(() => inFlight--);
    };
    // Nobody reads the context while the panel is hidden: ticks then are skipped, and the panel
    // coming back polls at once, so what it shows is current without costing anything hidden.
    const poll = () => {
      if (inFlight > 0 || document.hidden) return;
      if (platformInfo.supportsActiveWindowContext) {
        track(getActiveWindow().then(
          (info) => {
            if (stopped) return;
            setActiveApp(info.app_name || 'Desktop');
            setActiveTitle(info.window_title || 'Screen');
          },
          (err) => console.error('Window context scraping error:', err),
        ));
      }
      if (platformInfo.supportsClipboardContext) {
        track(getClipboardText().then(
          (text) => {
            if (!stopped) setClipboardSnippet(clipboardSnippetOf(typeof text === 'string' ? text : ''));
          },
          () => {
            if (!stopped) setClipboardSnippet('Unreadable');
          },
        ));
      }
      if (!platformInfo.supportsAccessibilitySettings) {
        setAccessibilityGranted(true);
      } else {
        track(checkAccessibilityPermissions().then(
          (granted) => {
            if (!stopped) setAccessibilityGranted(granted === true);
          },
          (err) => console.error('Accessibility check:', err),
        ));
      }
    };
    poll();
    const timer = setInterval(poll, POLL_INTERVAL_MS);
    const onVisibility = () => {
      if (!document.hidden) poll();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stopped = true;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [platformInfo]);

  const requestPermissions = useCallback(() => {
    requestAccessibilityPermissions().catch((err) => console.error('Accessibility request:', err));
  }, []);

  const testElevation = useCallback(async () => {
    try {
      const output = await runElevationTest();
      window.alert('Elevation Successful: ' + output);
    } catch (err) {
      window.alert('Elevation Failed: ' + rejectionAsText(err));
    }
  }, []);

  return { activeApp, activeTitle, clipboardSnippet, accessibilityGranted, requestPermissions, testElevation };
}

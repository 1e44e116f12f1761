import { useEffect, useRef } from 'react';

export interface ShortcutHandlers {
  onEscape?: () => void;
  onFocusComposer?: () => void;
  onOpenSettings?: () => void;
  onNewChat?: () => void;
  allowShortcuts: boolean;
}

/** Acts on one key press. Escape always reaches `onEscape`; the rest need Ctrl or Meta. */
export function handleShortcutKey(event: KeyboardEvent, handlers: ShortcutHandlers): void {
  if (event.key === 'Escape') {
    handlers.onEscape?.();
    return;
  }
  if (!handlers.allowShortcuts || !(event.metaKey || event.ctrlKey)) {
    return;
  }
  let action: (() => void) | undefined;
  switch (event.key.toLowerCase()) {
    case 'k':
    case 'l':
      action = handlers.onFocusComposer;
      break;
    case ',':
      action = handlers.onOpenSettings;
      break;
    case 'n':
      action = handlers.onNewChat;
      break;
    default:
      return;
  }
  event.preventDefault();
  action?.();
}

/** One key-down listener on the window for the life of the caller, using the latest handlers. */
export function useKeyboardShortcuts(handlers: ShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handleShortcutKey(event, latest.current);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export const COMPOSER_INPUT_ID = 'wrenly-composer-input';

export function focusComposer(): void {
  document.getElementById(COMPOSER_INPUT_ID)?.focus();
}

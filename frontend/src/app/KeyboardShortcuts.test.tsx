import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { focusComposer, useKeyboardShortcuts, type ShortcutHandlers } from './KeyboardShortcuts';

function handlers(allowShortcuts: boolean) {
  return {
    onEscape: vi.fn(),
    onFocusComposer: vi.fn(),
    onOpenSettings: vi.fn(),
    onNewChat: vi.fn(),
    allowShortcuts,
  };
}

function Host(props: ShortcutHandlers) {
  useKeyboardShortcuts(props);
  return <input aria-label="field" id="wrenly-composer-input" />;
}

type Handler = 'onEscape' | 'onFocusComposer' | 'onOpenSettings' | 'onNewChat' | null;

describe('keyboard shortcuts', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, KeyboardEventInit, boolean, Handler, boolean]>([
    // key and modifiers, allowShortcuts, handler called, default prevented
    ['Escape', { key: 'Escape' }, true, 'onEscape', false],
    ['Escape while shortcuts are off', { key: 'Escape' }, false, 'onEscape', false],
    ['Ctrl+K', { key: 'k', ctrlKey: true }, true, 'onFocusComposer', true],
    ['Ctrl+Shift+K', { key: 'K', ctrlKey: true, shiftKey: true }, true, 'onFocusComposer', true],
    ['Meta+L', { key: 'l', metaKey: true }, true, 'onFocusComposer', true],
    ['Ctrl+Alt+L', { key: 'l', ctrlKey: true, altKey: true }, true, 'onFocusComposer', true],
    ['Ctrl+comma', { key: ',', ctrlKey: true }, true, 'onOpenSettings', true],
    ['Ctrl+N', { key: 'n', ctrlKey: true }, true, 'onNewChat', true],
    ['Meta+N', { key: 'N', metaKey: true }, true, 'onNewChat', true],
    ['Ctrl+N while shortcuts are off', { key: 'n', ctrlKey: true }, false, null, false],
    ['plain n', { key: 'n' }, true, null, false],
    ['Shift+N without Ctrl', { key: 'N', shiftKey: true }, true, null, false],
    ['Alt+K without Ctrl', { key: 'k', altKey: true }, true, null, false],
    ['Ctrl+J', { key: 'j', ctrlKey: true }, true, null, false],
  ])('%s', (_name, init, allow, called, prevented) => {
    const h = handlers(allow);
    render(<Host {...h} />);
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    screen.getByLabelText('field').dispatchEvent(event);
    for (const name of ['onEscape', 'onFocusComposer', 'onOpenSettings', 'onNewChat'] as const) {
      expect(h[name]).toHaveBeenCalledTimes(name === called ? 1 : 0);
    }
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('uses the handlers of the latest render and removes its listener on unmount', () => {
    const first = handlers(true);
    const second = handlers(false);
    const { rerender, unmount } = render(<Host {...first} />);
    rerender(<Host {...second} />);
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(first.onEscape).not.toHaveBeenCalled();
    expect(second.onNewChat).not.toHaveBeenCalled();
    expect(second.onEscape).toHaveBeenCalledTimes(1);
    unmount();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(second.onEscape).toHaveBeenCalledTimes(1);
  });

  it('focusComposer focuses the composer input when there is one', () => {
    expect(() => focusComposer()).not.toThrow();
    render(<Host {...handlers(true)} />);
    focusComposer();
    expect(document.activeElement).toBe(screen.getByLabelText('field'));
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { AboutDialog } from './AboutDialog';
import { useModalFocusTrap } from './ModalFocusTrap';
import { pretendRendered } from './testing';

function tab(shift = false) {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

function Dialog({ active = true }: { active?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocusTrap(ref, active);
  return (
    <div ref={ref} role="dialog">
      <button type="button">first</button>
      <button type="button" disabled>
        disabled
      </button>
      <input aria-label="field" />
      <a href="#x">link</a>
      <span tabIndex={-1}>skipped</span>
      <button type="button" data-testid="unlaid">
        last
      </button>
    </div>
  );
}

describe('modal focus trap', () => {
  let rendered: ReturnType<typeof pretendRendered>;
  beforeEach(() => {
    rendered = pretendRendered();
  });
  afterEach(() => vi.restoreAllMocks());

  it('focuses the first control and wraps Tab and Shift+Tab at the ends', () => {
    render(<Dialog />);
    expect(document.activeElement?.textContent).toBe('first');
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.textContent).toBe('last');
    expect(tab()).toBe(true);
    expect(document.activeElement?.textContent).toBe('first');
    // In the middle Tab acts normally.
    screen.getByLabelText('field').focus();
    expect(tab()).toBe(false);
  });

  it('skips controls that are not laid out unless they hold the focus', () => {
    render(<Dialog />);
    rendered.mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'unlaid' ? null : document.body;
    });
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.textContent).toBe('link');
    screen.getByTestId('unlaid').focus();
    expect(tab()).toBe(true);
    expect(document.activeElement?.textContent).toBe('first');
  });

  it('does nothing while inactive', () => {
    render(<Dialog active={false} />);
    expect(document.activeElement).toBe(document.body);
    screen.getByText('first').focus();
    expect(tab(true)).toBe(false);
  });
});

describe('About dialog', () => {
  beforeEach(() => {
    pretendRendered();
  });
  afterEach(() => vi.restoreAllMocks());

  it('shows the logo, name and version and keeps Tab on its only button', () => {
    const onClose = vi.fn();
    render(<AboutDialog onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Wrenly' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.className).toBe('onboarding-card about-card');
    expect(dialog.querySelector('.wrenly-logo')?.textContent).toBe('🍄');
    expect(dialog.querySelector('.about-version')?.textContent).toBe('Version 0.2.0-beta.1');
    const ok = screen.getByRole('button', { name: 'OK' });
    expect(document.activeElement).toBe(ok);
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(ok);
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(ok);
    fireEvent.click(ok);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on a click on the dimmed area, not on the card', () => {
    const onClose = vi.fn();
    const { container } = render(<AboutDialog onClose={onClose} />);
    fireEvent.click(screen.getByText('Version 0.2.0-beta.1'));
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

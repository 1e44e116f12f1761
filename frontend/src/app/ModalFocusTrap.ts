import { useEffect, type RefObject } from 'react';

export const FOCUS_CANDIDATES =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The focusable elements of a dialog in document order: rendered ones, and the focused one. */
export function focusCandidates(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUS_CANDIDATES)].filter(
    (el) => el.offsetParent !== null || el === document.activeElement,
  );
}

/** Keeps Tab and Shift+Tab inside the dialog while `active`; focuses its first control at the start. */
export function useModalFocusTrap(ref: RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    const root = ref.current;
    if (!active || !root) {
      return;
    }
    focusCandidates(root)[0]?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab') {
        return;
      }
      const candidates = focusCandidates(root);
      if (candidates.length === 0) {
        return;
      }
      const first = candidates[0];
      const last = candidates[candidates.length - 1];
      const current = document.activeElement;
      if (event.shiftKey && current === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && current === last) {
        event.preventDefault();
        first.focus();
      }
    };
    root.addEventListener('keydown', onKey);
    return () => root.removeEventListener('keydown', onKey);
  }, [ref, active]);
}

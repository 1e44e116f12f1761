import { useRef } from 'react';
import { APP_NAME, APP_VERSION, BrandLogo } from './brand';
import { useModalFocusTrap } from './ModalFocusTrap';

export interface AboutDialogProps {
  onClose: () => void;
}

export function AboutDialog({ onClose }: AboutDialogProps) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocusTrap(card, true);

  return (
    <div
      className="modal-overlay"
      role="presentation"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div ref={card} className="onboarding-card about-card" role="dialog" aria-modal="true" aria-labelledby="about-title">
        <BrandLogo size="lg" />
        <h2 id="about-title" className="onboarding-title">
          {APP_NAME}
        </h2>
        <p className="about-version">{`Version ${APP_VERSION}`}</p>
        <div className="onboarding-actions">
          <button type="button" className="btn primary" onClick={onClose}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
